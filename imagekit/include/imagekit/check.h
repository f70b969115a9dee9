// The image checker: every invariant of the database image format, over untrusted bytes. The
// memory-safety rules are the driver's own structural check (the one start-up runs); the semantic
// rules that the driver relies on without testing them (one map entry per external token, no GUID
// or pair listed twice, a SKU 0 element for every per-SKU token, VPD values inside the region, ...)
// come on top. It reads nothing outside the given bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace imagekit {

enum class Severity { Error, Warning };

// One rule of the checker's table.
struct CheckRule {
  const char *name;  // stable kebab-case name, as the JSON output gives it
  Severity severity;
  const char *message;
  bool enforced = false;  // one of the driver's structural or load rules: start-up refuses such an image
};

// Every rule, the driver's structural ones first.
const std::vector<CheckRule> &CheckRules();

struct Finding {
  std::string image;  // "pei", "dxe" or "vpd"
  const CheckRule *rule = nullptr;
  uint64_t offset = 0;                  // the image offset the rule blames
  std::optional<uint32_t> tokenNumber;  // global token number, for a rule about one token
  std::string tokenName;                // "Space.Token" when the image names it
  std::string detail;                   // what was found, when the rule's message is not enough
  Severity severity = Severity::Error;  // the rule's, unless RuleSettings changed it
};

// Which rules warn, fail or stay silent, as -W RULE, -W no-RULE, -E RULE and -W error choose.
// The driver's own structural rules stay errors: start-up refuses what they find.
class RuleSettings {
 public:
  // "RULE": the rule warns; "no-RULE": it is silent; "error": every warning fails. Returns why the
  // setting is refused (an unknown rule, with the closest name; an enforced rule; "no-RULE" for a
  // rule that is an error), or "".
  std::string Warn(const std::string &setting);
  // "RULE" fails. Returns why the setting is refused, or "".
  std::string Fail(const std::string &rule);

  // The rule's severity under these settings; nullopt when it is silent.
  std::optional<Severity> SeverityOf(const CheckRule &rule) const;
  // Drops silenced findings and gives the rest their severity.
  std::vector<Finding> Apply(std::vector<Finding> findings) const;

 private:
  enum class Level { Off, Warning, Error };
  std::string Set(const std::string &rule, Level level);
  // The rule's level under the settings so far (before -W error).
  Level LevelOf(const CheckRule &rule) const;
  std::vector<std::pair<std::string, Level>> levels_;
  bool warningsFail_ = false;
};

struct CheckOptions {
  // Bytes of the VPD region the driver reads from: VPD values must end within it. Without a
  // region (`vpd` empty) this bounds them; the tool passes the size of hostfw's VPD window.
  uint64_t vpdRegionSize = 16u << 20;
  // The VPD region's content is given, even when empty: `vpd` is the whole region, and a region
  // that holds no token's value is a finding too.
  bool vpdKnown = false;
  // The window that holds the region where it is mapped (0: no limit).
  uint64_t vpdWindowSize = 0;
  // The DXE span above which start-up is unlikely to get its memory (dxe-span-large): it
  // allocates the span and 5/8 of it again as the structural check's scratch, 104 MiB of pool at
  // 64 MiB, while a database of 65535 tokens per image takes a few MiB.
  uint64_t largestDxeSpan = 64u << 20;
};

// `pei`: the PEI image's whole span (a HOB's data), or empty when there is no PEI image. `dxe`:
// the DXE RAW section's content; the checker expands it as start-up does. `vpd`: the VPD region's
// content, when known. Findings come in image order (PEI, DXE, then rules across both).
std::vector<Finding> CheckImages(std::span<const uint8_t> pei, std::span<const uint8_t> dxe,
                                 std::span<const uint8_t> vpd = {}, const CheckOptions &options = {});

// The DXE section's own verdict, the one start-up gives before it expands the image: the finding
// that refuses the section (dxe-section-truncated, dxe-signature, image-length-below-header or
// span-past-32-bits), or nullopt when the section holds a whole image.
std::optional<Finding> DxeSectionRefusal(std::span<const uint8_t> section);

// The findings of vpd-value-outside-region alone. The driver adds a VPD token's offset to the
// region's base and reads there unchecked, by design: whatever boots it on the host over a region
// it maps asks this first, and boots only images without such a finding.
std::vector<Finding> VpdValuesOutsideRegion(std::span<const uint8_t> pei, std::span<const uint8_t> dxe,
                                            std::span<const uint8_t> vpd = {}, const CheckOptions &options = {});

// Whether any finding is an error.
bool HasErrors(const std::vector<Finding> &findings);

}  // namespace imagekit
