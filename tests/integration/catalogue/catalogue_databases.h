// Databases with several token spaces across both images, for the catalogue suites.
#pragma once

#include <boot_driver.h>
#include <model_builders.h>

#include <imagekit/model.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace catalogue_test {

inline const imagekit::Guid kSpaceA = pcdbtest::MakeGuid("a1a1a1a1-0000-4000-8000-00000000000a");
inline const imagekit::Guid kSpaceB = pcdbtest::MakeGuid("b2b2b2b2-0000-4000-8000-00000000000b");
inline const imagekit::Guid kSpaceC = pcdbtest::MakeGuid("c3c3c3c3-0000-4000-8000-00000000000c");
// SpacesDatabase leaves this one out, so no token can belong to it. Suites use it as an unknown
// space or as a variable's vendor GUID.
inline const imagekit::Guid kUnknown = pcdbtest::MakeGuid("dededede-0000-4000-8000-00000000000d");

// A UINT32 token in space "A", "B" or "C"; external when a number is given.
inline imagekit::Token U32(std::string name, imagekit::Phase phase, std::string space = "A",
                           std::optional<uint32_t> number = std::nullopt, uint32_t value = 0) {
  // The value is laid out low byte first, so 0x01020304 becomes {4, 3, 2, 1}.
  imagekit::Token token =
      pcdbtest::TypedToken(std::move(name), imagekit::ValueType::Uint32,
                           {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}, phase);
  token.space = std::move(space);
  token.externalNumber = number;
  return token;
}

// The phase is part of the name, so a pair present in both images still gives two names: space "A"
// with number 7 yields "A7Pei" and "A7Dxe".
inline imagekit::Token Ext(imagekit::Phase phase, std::string space, uint32_t number) {
  return U32(space + std::to_string(number) + (phase == imagekit::Phase::Pei ? "Pei" : "Dxe"), phase, space, number);
}

// All three spaces are declared, even those that none of the given tokens use.
inline imagekit::Database SpacesDatabase(std::vector<imagekit::Token> tokens) {
  imagekit::Database database;
  database.spaces = {{"A", kSpaceA}, {"B", kSpaceB}, {"C", kSpaceC}};
  database.tokens = std::move(tokens);
  return database;
}

// These must stay below the imagekit GUIDs they convert, because variables initialised at run time
// are set up in the order of their definition.
inline const EFI_GUID kGuidA = pcdbtest::ToEfiGuid(kSpaceA);
inline const EFI_GUID kGuidB = pcdbtest::ToEfiGuid(kSpaceB);
inline const EFI_GUID kGuidC = pcdbtest::ToEfiGuid(kSpaceC);
inline const EFI_GUID kGuidUnknown = pcdbtest::ToEfiGuid(kUnknown);

}  // namespace catalogue_test
