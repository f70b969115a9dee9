// The check and start-up judge an image alike: over mutants of the example platform and of
// generated databases, the check reports a rule that start-up enforces exactly when the real
// driver, booted in hostfw over the same bytes, refuses to start.
#include <pcdb_format/image_format.h>

#include <boot_driver.h>
#include <imagekit/check.h>
#include <imagekit/description.h>
#include <imagekit/generator.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The DXE section's own refusals: start-up refuses them before its structural check runs.
const std::set<std::string> kDxeSectionRules = {"dxe-section-truncated", "dxe-signature", "image-length-below-header",
                                                "span-past-32-bits"};

// Whether the check's findings include one that start-up refuses.
bool CheckRefuses(const std::vector<imagekit::Finding> &findings) {
  for (const imagekit::Finding &finding : findings) {
    // The DXE section's rules are marked enforced, but the PEI image is taken as its HOB's data,
    // whatever its ImageLength says: on the PEI image they are the check's alone.
    if (kDxeSectionRules.count(finding.rule->name)) {
      if (finding.image == "dxe") return true;
      continue;
    }
    if (finding.rule->enforced) return true;
  }
  return false;
}

std::string Describe(const std::vector<imagekit::Finding> &findings) {
  std::string text;
  for (const imagekit::Finding &finding : findings)
    text += " " + finding.image + ":" + finding.rule->name + "@" + std::to_string(finding.offset);
  return text.empty() ? " none" : text;
}

uint32_t U32(const Bytes &image, size_t at) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value |= uint32_t{image[at + i]} << (8 * i);
  return value;
}
void PutU32(Bytes &image, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) image[at + i] = uint8_t(value >> (8 * i));
}

// The DXE span the driver would allocate: bounded, so that no mutant asks for gigabytes.
bool SpanIsModest(const Bytes &dxe) {
  return dxe.size() < ImageHeaderSize ||
         uint64_t{U32(dxe, HeaderImageLength)} + U32(dxe, HeaderZeroFillSize) <= (16u << 20);
}

struct Mutant {
  std::string what;
  imagekit::Images images;
};

// Structured mutants of one pair of images: the PEI image cut by up to 16 bytes (within and past
// its HOB's padding), every u32 header field of either image at boundary values, and random bytes.
std::vector<Mutant> MutantsOf(const std::string &name, const imagekit::Images &base, std::mt19937 &random) {
  std::vector<Mutant> mutants;
  for (size_t cut = 1; cut <= 16 && cut < base.pei.size(); ++cut) {
    Mutant mutant{name + ": PEI cut by " + std::to_string(cut), base};
    mutant.images.pei.resize(base.pei.size() - cut);
    mutants.push_back(std::move(mutant));
  }
  for (int image = 0; image < 2; ++image) {
    const Bytes &bytes = image == 0 ? base.pei : base.dxe;
    const uint32_t span = uint32_t(bytes.size());
    for (size_t field = 0x10; field + 4 <= ImageHeaderSize; field += 4) {
      for (uint32_t value : {0u, 1u, 8u, span - 1, span, span + 1, 0xFFFFu, 0x100000u, 0xFFFFFFFFu}) {
        Mutant mutant{name + ": " + (image == 0 ? "PEI" : "DXE") + " header field " + std::to_string(field) + " = " +
                          std::to_string(value),
                      base};
        PutU32(image == 0 ? mutant.images.pei : mutant.images.dxe, field, value);
        mutants.push_back(std::move(mutant));
      }
    }
  }
  for (int round = 0; round < 120; ++round) {
    Mutant mutant{name + ": random bytes, round " + std::to_string(round), base};
    Bytes &bytes = round % 2 == 0 ? mutant.images.pei : mutant.images.dxe;
    for (int k = 0; k < 1 + round % 4; ++k) bytes[random() % bytes.size()] = uint8_t(random());
    mutants.push_back(std::move(mutant));
  }
  return mutants;
}

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(CheckAgreesWithStartUp, OnMutantsOfTheExampleAndOfGeneratedDatabases) {
  std::vector<std::pair<std::string, imagekit::Images>> bases;
  const std::string example = PCDB_EXAMPLES_DIR "/platform.json";
  bases.emplace_back("example", imagekit::CompileDescription(ReadText(example), example));
  for (uint64_t seed : {1, 2, 3}) {
    imagekit::GeneratorOptions options;
    options.tokenCount = 40;
    bases.emplace_back("generated " + std::to_string(seed),
                       imagekit::Produce(imagekit::GenerateDatabase(seed, options)));
  }
  std::mt19937 random(27);
  size_t judged = 0, refused = 0, disagreements = 0;
  for (const auto &[name, base] : bases) {
    for (const Mutant &mutant : MutantsOf(name, base, random)) {
      if (!SpanIsModest(mutant.images.dxe)) continue;
      const std::vector<imagekit::Finding> findings =
          imagekit::CheckImages(mutant.images.pei, mutant.images.dxe, mutant.images.vpd);
      const EFI_STATUS status = pcdbtest::BootImages(mutant.images)->status;
      const bool checkRefuses = CheckRefuses(findings), startUpRefuses = status != EFI_SUCCESS;
      ++judged;
      refused += startUpRefuses;
      if (checkRefuses != startUpRefuses && ++disagreements <= 10)
        ADD_FAILURE() << mutant.what << ": start-up status " << status << ", check findings" << Describe(findings);
    }
  }
  EXPECT_EQ(disagreements, 0u);
  // Both verdicts occur often enough for the agreement to mean something.
  EXPECT_GT(refused, judged / 10);
  EXPECT_LT(refused, judged - judged / 10);
}

}  // namespace
