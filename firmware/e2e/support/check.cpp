/*
 * Collects expectations into named checks and counts each check once, when its destructor prints
 * the verdict. The totals are shared by the whole application, so PrintSummary must run after the
 * last Check has gone out of scope, or that check is missing from the line.
 */
#include "support/check.h"

namespace e2e {
namespace {

UINTN PassedCount = 0;
UINTN FailedCount = 0;

}  // namespace

bool SameBytes(const void *A, const void *B, UINTN Length) {
  const UINT8 *Left = static_cast<const UINT8 *>(A);
  const UINT8 *Right = static_cast<const UINT8 *>(B);
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Left[Index] != Right[Index]) return false;
  }
  return true;
}

Check::Check(const char *CheckName) { Name.Text(CheckName); }

Check::Check(const char *Prefix, const char *CheckName) { Name.Text(Prefix).Text(CheckName); }

Check::~Check() {
  Line Out;
  if (HasFailed) {
    ++FailedCount;
    Out.Text("FAIL ").Text(Name.Chars()).Text(": ").Text(Detail.Chars()).Print();
  } else {
    ++PassedCount;
    Out.Text("PASS ").Text(Name.Chars()).Print();
  }
}

// The first call marks the check failed and hands out Detail; later calls get Discard, so callers
// can chain text without testing for an earlier failure.
Line &Check::Begin() {
  if (HasFailed) {
    Discard.Clear();
    return Discard;
  }
  HasFailed = true;
  Detail.Clear();
  return Detail;
}

Line &Check::Fail() { return Begin(); }

bool Check::Expect(bool Condition, const char *What) {
  if (!Condition) Begin().Text(What);
  return Condition;
}

bool Check::ExpectEqual(UINT64 Actual, UINT64 Expected, const char *What) {
  if (Actual != Expected) Begin().Text(What).Text(" = ").Hex(Actual).Text(", expected ").Hex(Expected);
  return Actual == Expected;
}

bool Check::ExpectStatus(EFI_STATUS Actual, EFI_STATUS Expected, const char *What) {
  if (Actual != Expected) Begin().Text(What).Text(" returned ").Status(Actual).Text(", expected ").Status(Expected);
  return Actual == Expected;
}

bool Check::ExpectBytes(const void *Actual, const void *Expected, UINTN Length, const char *What) {
  // Tested first because SameBytes would read through the null. A null Actual fails even when
  // Length is 0.
  if (Actual == nullptr) {
    Begin().Text(What).Text(" is NULL, expected ").Bytes(Expected, Length);
    return false;
  }
  bool Same = SameBytes(Actual, Expected, Length);
  if (!Same) Begin().Text(What).Text(" = ").Bytes(Actual, Length).Text(", expected ").Bytes(Expected, Length);
  return Same;
}

UINTN PrintSummary() {
  Line Out;
  Out.Decimal(PassedCount).Text(" passed, ").Decimal(FailedCount).Text(" failed").Print();
  return FailedCount;
}

}  // namespace e2e
