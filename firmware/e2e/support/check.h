// Check accounting for the end-to-end applications. A check is one named behaviour; it prints
// "PASS name" or "FAIL name: detail" (the first failed expectation) when it finishes, and the
// run ends with the summary line "N passed, N failed".
#pragma once

#include "support/console.h"

#include <uefi/uefi.h>

namespace e2e {

class Check {
 public:
  explicit Check(const char *Name);
  Check(const char *Prefix, const char *Name);
  Check(const Check &) = delete;
  Check &operator=(const Check &) = delete;
  ~Check();

  bool Failed() const { return HasFailed; }

  // Each returns the condition, so that a caller can stop on the first failure.
  bool Expect(bool Condition, const char *What);
  bool ExpectEqual(UINT64 Actual, UINT64 Expected, const char *What);
  bool ExpectStatus(EFI_STATUS Actual, EFI_STATUS Expected, const char *What);
  bool ExpectBytes(const void *Actual, const void *Expected, UINTN Length, const char *What);

  // For a failure whose detail needs more than the helpers above: returns the detail line to fill
  // (cleared), and marks the check failed. Only the first failure's detail is kept.
  Line &Fail();

 private:
  Line &Begin();
  Line Name;
  Line Detail;
  Line Discard;
  bool HasFailed = false;
};

// One entry of a group's table of checks: the check's name and its body, which runs inside that
// check. A body that stops early (a fixture token missing, a step failed) ends only its own check:
// the group's later entries still run and print their lines.
struct NamedCheck {
  const char *Name;
  void (*Run)(Check &C);
};

// Runs the entries in table order, each as one check.
template <UINTN Count>
void RunChecks(const NamedCheck (&Checks)[Count]) {
  for (const NamedCheck &Entry : Checks) {
    Check C(Entry.Name);
    Entry.Run(C);
  }
}

// The summary line; returns the number of failed checks.
UINTN PrintSummary();

// Whether the Length bytes at A and at B are the same.
bool SameBytes(const void *A, const void *B, UINTN Length);

}  // namespace e2e
