/*
 * Exercises a simulated UEFI variable store through the runtime services table that a Platform
 * hands out, and checks the results against what the Platform itself reports. One fixture covers
 * the store in memory: argument checks, attribute rules, quota, walk order, injected failures,
 * call recording and write guards. The other covers the backing file, where a test makes its own
 * Platform so that it can end one and load the file into the next. Set-up and inspection go
 * through Platform methods such as setVariable and variable, while the behaviour under test goes
 * through SetVariable, GetVariable, GetNextVariableName and QueryVariableInfo. Faults are armed on
 * the Platform just before the call they are meant to hit.
 */
#include <unistd.h>

#include <sys/stat.h>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <pcdb/write_guard_protocol.h>

#include "hostfw_test_support.h"

namespace hostfw::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Optional;
using ::testing::Pair;

// The three sets have the values 2, 3 and 7, and the backing-file tests meet them again as eight
// hex digits, so kNvBs is 00000003 there.
constexpr UINT32 kBs = EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;
constexpr UINT32 kNvBsRt = kNvBs | EFI_VARIABLE_RUNTIME_ACCESS;

using Walk = std::vector<std::pair<std::u16string, std::string>>;

// Every (name, vendor GUID) that GetNextVariableName yields, from the start.
Walk walk(EFI_RUNTIME_SERVICES *rt) {
  // The name and GUID that one call yields are the input of the next, so both live outside the
  // loop and must not be touched between calls.
  Walk walked;
  // An empty name asks for the first variable. The buffer holds 31 characters and a terminator, so
  // a longer name would end the walk with a failed expectation.
  CHAR16 name[32] = {0};
  EFI_GUID guid{};
  for (;;) {
    // The size is input and output: a call leaves the length of the yielded name in it, so without
    // this reset a longer name next would not fit.
    UINTN size = sizeof name;
    const EFI_STATUS status = rt->GetNextVariableName(&size, name, &guid);
    if (status != EFI_SUCCESS) {
      // The end of the walk is the one accepted reason to stop. Another status fails the test but
      // still returns, so a broken store cannot loop here for ever.
      EXPECT_EQ(status, EFI_NOT_FOUND);
      return walked;
    }
    walked.emplace_back(name, guidText(guid));
  }
}

// The status of GetNextVariableName from `previous`, and the name it yields.
std::pair<EFI_STATUS, std::u16string> nextAfter(EFI_RUNTIME_SERVICES *rt, const char16_t *previous,
                                                const EFI_GUID &vendor = kVendor) {
  CHAR16 name[32] = {0};
  // This copies no terminator; the zeroed array supplies it, which limits the previous name to 31
  // characters.
  std::char_traits<char16_t>::copy(name, previous, std::char_traits<char16_t>::length(previous));
  EFI_GUID guid = vendor;
  UINTN size = sizeof name;
  const EFI_STATUS status = rt->GetNextVariableName(&size, name, &guid);
  // On failure the buffer still holds the input name, so an empty string is returned instead of
  // something that looks like a result.
  return {status, status == EFI_SUCCESS ? std::u16string(name) : std::u16string()};
}

// The bytes in use: the store's default quota is SIZE_MAX.
UINT64 inUse(EFI_RUNTIME_SERVICES *rt) {
  // Subtracting what remains from the maximum gives names plus data under whatever quota is set,
  // so callers can compare exact byte counts.
  UINT64 maximum = 0, remaining = 0, largest = 0;
  EXPECT_EQ(rt->QueryVariableInfo(EFI_VARIABLE_BOOTSERVICE_ACCESS, &maximum, &remaining, &largest), EFI_SUCCESS);
  return maximum - remaining;
}

// The tests in memory share this fixture. GoogleTest builds a new one for each test, so a test
// begins with its own Platform and sees no variables, armed failures or recorded calls of another.
class VariableStoreTest : public ::testing::Test {
 protected:
  EFI_STATUS set(const char16_t *name, UINT32 attributes, std::vector<uint8_t> data, const EFI_GUID &guid = kVendor) {
    // Empty data becomes size 0 with a null pointer, which is a delete, or an append of nothing if
    // the append bit is set.
    return rt->SetVariable(mut(name), mut(guid), attributes, data.size(), data.empty() ? nullptr : data.data());
  }
  // Reads the value from the Platform, not through GetVariable, and drops the attributes. A
  // missing variable gives nullopt, which differs from one that holds no bytes.
  std::optional<std::vector<uint8_t>> stored(const char16_t *name, const EFI_GUID &guid = kVendor) {
    auto found = platform.variable(name, guid);
    if (!found) return std::nullopt;
    return found->second;
  }

  // The platform must be declared before rt, since members are initialised in order of declaration
  // and rt is taken from it.
  Platform platform;
  EFI_RUNTIME_SERVICES *rt = platform.runtimeServices();
};

TEST_F(VariableStoreTest, GetVariableAnswersASizeProbeThenCopiesExactly) {
  ASSERT_EQ(set(u"Setup", kNvBs, {1, 2, 3}), EFI_SUCCESS);
  UINT32 attributes = 0;
  UINTN size = 0;
  // With size 0 a null buffer is a valid question about the length; the answer is the error status
  // and the needed size.
  EXPECT_EQ(rt->GetVariable(mut(u"Setup"), mut(kVendor), &attributes, &size, nullptr), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  uint8_t buffer[4] = {0, 0, 0, 0xFF};  // the last byte is a sentinel
  // One byte too few: the call must copy nothing, not the two bytes that would fit.
  size = 2;
  EXPECT_EQ(rt->GetVariable(mut(u"Setup"), mut(kVendor), nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 3u);
  EXPECT_THAT(buffer, ElementsAre(0, 0, 0, 0xFF));
  // The size is still 3 from the refused call above, so the buffer is offered at exactly the
  // needed length and the sentinel shows that no fourth byte is written.
  EXPECT_EQ(rt->GetVariable(mut(u"Setup"), mut(kVendor), &attributes, &size, buffer), EFI_SUCCESS);
  EXPECT_EQ(attributes, kNvBs);
  EXPECT_THAT(buffer, ElementsAre(1, 2, 3, 0xFF));
}

TEST_F(VariableStoreTest, GetVariableRefusesBadArgumentsAndReportsMissingVariables) {
  ASSERT_EQ(set(u"Setup", kBs, {1}), EFI_SUCCESS);
  uint8_t buffer[8];
  UINTN size = sizeof buffer;
  UINTN one = 1;
  EXPECT_EQ(rt->GetVariable(nullptr, mut(kVendor), nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetVariable(mut(u"Setup"), nullptr, nullptr, &size, buffer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetVariable(mut(u"Setup"), mut(kVendor), nullptr, nullptr, buffer), EFI_INVALID_PARAMETER);
  // One byte would be enough for this value, so the call is no size probe and the null buffer
  // itself is the error.
  EXPECT_EQ(rt->GetVariable(mut(u"Setup"), mut(kVendor), nullptr, &one, nullptr), EFI_INVALID_PARAMETER);
  // The name exists, but only under kVendor: name and GUID together identify a variable.
  EXPECT_EQ(rt->GetVariable(mut(u"Setup"), mut(kOtherVendor), nullptr, &size, buffer), EFI_NOT_FOUND);
  EXPECT_EQ(rt->GetVariable(mut(u"Other"), mut(kVendor), nullptr, &size, buffer), EFI_NOT_FOUND);
}

TEST_F(VariableStoreTest, SetVariableFollowsTheUefiRules) {
  struct Case {
    const char *name;
    const char16_t *variable;
    UINT32 attributes;
    std::vector<uint8_t> data;
    EFI_STATUS expected;
    std::optional<std::vector<uint8_t>> after;  // the stored value afterwards
  };
  // Each case starts from "Existing" = {1, 2} with kNvBs.
  const std::vector<Case> cases = {
      {"replace with the same attributes", u"Existing", kNvBs, {9}, EFI_SUCCESS, bytes({9})},
      {"append", u"Existing", kNvBs | EFI_VARIABLE_APPEND_WRITE, {3}, EFI_SUCCESS, bytes({1, 2, 3})},
      {"append nothing", u"Existing", kNvBs | EFI_VARIABLE_APPEND_WRITE, {}, EFI_SUCCESS, bytes({1, 2})},
      {"delete by size 0", u"Existing", kNvBs, {}, EFI_SUCCESS, std::nullopt},
      {"delete by attributes 0", u"Existing", 0, {5}, EFI_SUCCESS, std::nullopt},
      {"change of attributes", u"Existing", kNvBsRt, {9}, EFI_INVALID_PARAMETER, bytes({1, 2})},
      {"runtime access without boot-service access",
       u"New",
       EFI_VARIABLE_RUNTIME_ACCESS,
       {9},
       EFI_INVALID_PARAMETER,
       std::nullopt},
      {"unknown attribute bit", u"Existing", kNvBs | 0x100, {9}, EFI_INVALID_PARAMETER, bytes({1, 2})},
      {"authenticated write",
       u"Existing",
       kNvBs | EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS,
       {9},
       EFI_UNSUPPORTED,
       bytes({1, 2})},
      {"create", u"New", kBs, {4}, EFI_SUCCESS, bytes({4})},
      {"delete a missing variable", u"New", kBs, {}, EFI_NOT_FOUND, std::nullopt},
      {"empty name", u"", kBs, {4}, EFI_INVALID_PARAMETER, std::nullopt},
  };
  // Attributes 0 with no data deletes, so both names are cleared before a case. The results are
  // ignored because the variable may well be missing, as in the first round. Without clearing
  // "New", the value left by the "create" case would still be there for the delete that expects
  // EFI_NOT_FOUND.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    platform.setVariable(u"New", kVendor, 0, {});
    platform.setVariable(u"Existing", kVendor, 0, {});
    ASSERT_EQ(platform.setVariable(u"Existing", kVendor, kNvBs, bytes({1, 2})), EFI_SUCCESS);
    EXPECT_EQ(set(c.variable, c.attributes, c.data), c.expected);
    // With an empty name there is no variable to look up, so that case checks the status alone.
    if (c.variable[0] != 0) {
      EXPECT_EQ(stored(c.variable), c.after);
    }
  }
  // SetVariable without a name or GUID.
  uint8_t one = 1;
  // The size is 1 in all three calls, so the null data in the last one cannot pass for a delete.
  EXPECT_EQ(rt->SetVariable(nullptr, mut(kVendor), kBs, 1, &one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVariable(mut(u"X"), nullptr, kBs, 1, &one), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->SetVariable(mut(u"X"), mut(kVendor), kBs, 1, nullptr), EFI_INVALID_PARAMETER);
}

TEST_F(VariableStoreTest, TheQuotaRefusesWhatWouldNotFit) {
  // "A" costs 4 bytes of name (with terminator) plus its data.
  platform.setVariableQuota(4 + 6);
  // The cost would be 4 + 7 = 11 bytes against a quota of 10; the next call needs 4 + 6 = 10 and
  // fits exactly, so the limit itself is allowed.
  EXPECT_EQ(set(u"A", kBs, {1, 2, 3, 4, 5, 6, 7}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(stored(u"A"), std::nullopt);
  EXPECT_EQ(set(u"A", kBs, {1, 2, 3, 4, 5, 6}), EFI_SUCCESS);
  EXPECT_EQ(set(u"A", kBs, {6, 5, 4, 3, 2, 1}), EFI_SUCCESS);  // a replacement frees the old value first
  // "B" needs 4 + 1 = 5 bytes and none are left. The refusal must not cost "A" its value.
  EXPECT_EQ(set(u"B", kBs, {1}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(stored(u"A"), bytes({6, 5, 4, 3, 2, 1}));
  UINT64 maximum = 0, remaining = 0, largest = 0;
  EXPECT_EQ(rt->QueryVariableInfo(kBs, &maximum, &remaining, &largest), EFI_SUCCESS);
  EXPECT_EQ(maximum, 10u);
  EXPECT_EQ(remaining, 0u);
}

// Two variables share the name "First" and two share a vendor, so a walk that went on from the
// name or the GUID alone would skip or repeat an entry.
TEST_F(VariableStoreTest, GetNextVariableNameWalksEveryVariableOnce) {
  ASSERT_EQ(set(u"First", kBs, {1}), EFI_SUCCESS);
  ASSERT_EQ(set(u"Second", kBs, {2}, kOtherVendor), EFI_SUCCESS);
  ASSERT_EQ(set(u"First", kBs, {3}, kOtherVendor), EFI_SUCCESS);
  std::vector<std::pair<std::u16string, std::string>> walked;
  CHAR16 name[16] = {0};
  EFI_GUID guid{};
  for (;;) {
    UINTN size = sizeof name;
    EFI_STATUS status = rt->GetNextVariableName(&size, name, &guid);
    if (status == EFI_NOT_FOUND) break;
    ASSERT_EQ(status, EFI_SUCCESS);
    // The reported size is in bytes and counts the terminator: "First" gives (5 + 1) * 2 = 12.
    EXPECT_EQ(size, (std::u16string(name).size() + 1) * 2);
    walked.emplace_back(name, guidText(guid));
  }
  EXPECT_THAT(walked, ElementsAre(Pair(u"First", guidText(kVendor)), Pair(u"Second", guidText(kOtherVendor)),
                                  Pair(u"First", guidText(kOtherVendor))));
}

TEST_F(VariableStoreTest, TheWalkKeepsTheOrderOfCreationThroughReplacementsDeletesAndReCreations) {
  for (const char16_t *name : {u"A", u"B", u"C", u"D"}) ASSERT_EQ(set(name, kBs, {1}), EFI_SUCCESS);
  ASSERT_EQ(set(u"B", kBs, {2}), EFI_SUCCESS);                              // a replacement keeps its place
  ASSERT_EQ(set(u"C", kBs | EFI_VARIABLE_APPEND_WRITE, {3}), EFI_SUCCESS);  // so does an append
  ASSERT_EQ(set(u"C", kBs, {}), EFI_SUCCESS);                               // a delete in the middle
  ASSERT_EQ(set(u"C", kBs, {4}), EFI_SUCCESS);                              // comes back last
  ASSERT_EQ(set(u"A", kBs, {}), EFI_SUCCESS);
  ASSERT_EQ(set(u"A", kBs, {5}, kOtherVendor), EFI_SUCCESS);  // the same name of another vendor is new

  const std::string vendor = guidText(kVendor), other = guidText(kOtherVendor);
  // The order develops as A B C D, then A B D once C is deleted, A B D C when it returns, B D C
  // without A, and last B D C A with the other vendor's A.
  EXPECT_THAT(walk(rt), ElementsAre(Pair(u"B", vendor), Pair(u"D", vendor), Pair(u"C", vendor), Pair(u"A", other)));
  EXPECT_EQ(nextAfter(rt, u"D"), std::make_pair(EFI_SUCCESS, std::u16string(u"C")));
  EXPECT_EQ(nextAfter(rt, u"C"), std::make_pair(EFI_SUCCESS, std::u16string(u"A")));
  // The last variable is a valid place to go on from, so this is the normal end of the walk and
  // not an invalid argument.
  EXPECT_EQ(nextAfter(rt, u"A", kOtherVendor).first, EFI_NOT_FOUND);
  EXPECT_EQ(nextAfter(rt, u"A").first, EFI_INVALID_PARAMETER);  // deleted: no longer a place to go on from
  EXPECT_EQ(stored(u"A"), std::nullopt);
  EXPECT_EQ(stored(u"A", kOtherVendor), bytes({5}));
  EXPECT_EQ(stored(u"B"), bytes({2}));
  EXPECT_EQ(stored(u"C"), bytes({4}));
}

TEST_F(VariableStoreTest, TheBytesInUseFollowEveryChange) {
  struct Step {
    const char *what;
    const char16_t *name;
    UINT32 attributes;
    std::vector<uint8_t> data;
    EFI_STATUS expected;
    UINT64 inUseAfter;  // "A" costs 4 bytes of name, "BB" 6
  };
  // The steps build on each other, so their order matters. After "create another" the total is 7
  // for "A" plus 6 + 1 for "BB", which is 14; the refused step must leave it at 14, and deleting
  // "A" takes its name bytes away along with its data.
  const Step steps[] = {
      {"create", u"A", kBs, {1, 2, 3}, EFI_SUCCESS, 4 + 3},
      {"replace with less", u"A", kBs, {1}, EFI_SUCCESS, 4 + 1},
      {"append", u"A", kBs | EFI_VARIABLE_APPEND_WRITE, {2, 2}, EFI_SUCCESS, 4 + 3},
      {"create another", u"BB", kBs, {1}, EFI_SUCCESS, 7 + 6 + 1},
      {"refused change of attributes", u"A", kNvBs, {1, 2, 3, 4}, EFI_INVALID_PARAMETER, 14},
      {"delete", u"A", kBs, {}, EFI_SUCCESS, 6 + 1},
      {"delete the last", u"BB", 0, {1}, EFI_SUCCESS, 0},
  };
  for (const Step &step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(set(step.name, step.attributes, step.data), step.expected);
    EXPECT_EQ(inUse(rt), step.inUseAfter);
  }
}

TEST_F(VariableStoreTest, GetNextVariableNameRefusesBadInputAndAnswersASizeProbe) {
  ASSERT_EQ(set(u"LongerName", kBs, {1}), EFI_SUCCESS);
  CHAR16 name[16] = {0};
  EFI_GUID guid{};
  // Four bytes hold one character and a terminator, which is enough for the empty input name but
  // not for "LongerName", which needs (10 + 1) * 2 = 22.
  UINTN size = 4;
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &guid), EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 22u);
  // The refused call must leave the input alone, so that a caller can retry with a larger buffer
  // from the same place.
  EXPECT_EQ(name[0], 0);
  // The input name must end within the size given, and must name a variable.
  const std::u16string unknown = u"Unknown";
  // Only the characters are copied; the terminator comes from the zeroed array. With the full size
  // the name is well formed, so it is refused for naming no variable.
  std::copy(unknown.begin(), unknown.end(), name);
  size = sizeof name;
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &guid), EFI_INVALID_PARAMETER);
  // Six bytes cover just "Unk", so no terminator lies within the given size.
  size = 6;
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &guid), EFI_INVALID_PARAMETER);
  EXPECT_EQ(rt->GetNextVariableName(nullptr, name, &guid), EFI_INVALID_PARAMETER);
}

TEST_F(VariableStoreTest, InjectedFailuresHitExactlyTheNthCallFromNow) {
  ASSERT_EQ(set(u"V", kBs, {1}), EFI_SUCCESS);
  uint8_t buffer[1];
  auto get = [&] {
    UINTN size = 1;
    return rt->GetVariable(mut(u"V"), mut(kVendor), nullptr, &size, buffer);
  };
  // The count starts at the next call and the failure is spent once it has hit: the first read
  // works, the second fails and the third works again.
  platform.failGetVariable(2, EFI_DEVICE_ERROR);
  EXPECT_EQ(get(), EFI_SUCCESS);
  EXPECT_EQ(get(), EFI_DEVICE_ERROR);
  EXPECT_EQ(get(), EFI_SUCCESS);

  // A count of 1 means the very next call.
  platform.failSetVariable(1, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(set(u"V", kBs, {2}), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(stored(u"V"), bytes({1}));  // nothing stored
  EXPECT_EQ(set(u"V", kBs, {3}), EFI_SUCCESS);
  EXPECT_EQ(stored(u"V"), bytes({3}));
}

TEST_F(VariableStoreTest, EveryCallIsRecordedWithItsTplAndTheHookRunsInsideIt) {
  std::vector<std::pair<size_t, EFI_STATUS>> hookSaw;  // calls recorded so far, status
  // The hook is called after the record is added, which is why it sees a count of 1 during the
  // first call. It captures local variables by reference, so it must not run after this test body
  // has ended.
  platform.onVariableCall([&](const VariableCall &call) {
    hookSaw.emplace_back(platform.variableCalls().size(), call.status);
    EXPECT_EQ(platform.currentTpl(), call.tpl);  // still inside the service
  });
  ASSERT_EQ(set(u"V", kBs, {1}), EFI_SUCCESS);
  // Only the GetVariable call is made at the raised level, so the records must read the level at
  // each call; it is restored before the walk goes on.
  const EFI_TPL old = platform.bootServices()->RaiseTPL(TPL_NOTIFY);
  UINTN size = 0;
  // A missing variable is reported as such even though size 0 with a null buffer would otherwise
  // be a size probe.
  EXPECT_EQ(rt->GetVariable(mut(u"V"), mut(kOtherVendor), nullptr, &size, nullptr), EFI_NOT_FOUND);
  platform.bootServices()->RestoreTPL(old);
  CHAR16 name[4] = {0};
  EFI_GUID guid{};
  size = sizeof name;
  EXPECT_EQ(rt->GetNextVariableName(&size, name, &guid), EFI_SUCCESS);

  const std::vector<VariableCall> &calls = platform.variableCalls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].kind, VariableCall::Set);
  EXPECT_EQ(calls[0].name, u"V");
  EXPECT_THAT(calls[0].guid, GuidIs(kVendor));
  EXPECT_EQ(calls[0].tpl, TPL_APPLICATION);
  EXPECT_EQ(calls[0].status, EFI_SUCCESS);
  EXPECT_EQ(calls[1].kind, VariableCall::Get);
  EXPECT_THAT(calls[1].guid, GuidIs(kOtherVendor));
  EXPECT_EQ(calls[1].tpl, TPL_NOTIFY);
  EXPECT_EQ(calls[1].status, EFI_NOT_FOUND);
  EXPECT_EQ(calls[2].kind, VariableCall::GetNext);
  // The record holds the name passed in, which is empty at the start of a walk, and not the "V"
  // that came back.
  EXPECT_EQ(calls[2].name, u"");
  EXPECT_THAT(hookSaw, ElementsAre(Pair(1u, EFI_SUCCESS), Pair(2u, EFI_NOT_FOUND), Pair(3u, EFI_SUCCESS)));
  // The set-up path is not a call of the service.
  ASSERT_EQ(platform.setVariable(u"W", kVendor, kBs, bytes({1})), EFI_SUCCESS);
  EXPECT_EQ(platform.variableCalls().size(), 3u);
}

TEST_F(VariableStoreTest, AGuardedVariableIsWriteProtectedFromTheLockPointOn) {
  platform.installWriteGuard();
  auto *guard = platform.locate<VARIABLE_WRITE_GUARD_PROTOCOL>(VARIABLE_WRITE_GUARD_PROTOCOL_GUID);
  ASSERT_NE(guard, nullptr);
  // The request alone blocks nothing yet: the write after it still succeeds, and protection begins
  // with lockWriteGuards.
  ASSERT_EQ(guard->RequestWriteGuard(guard, mut(u"Locked"), mut(kVendor)), EFI_SUCCESS);
  EXPECT_EQ(set(u"Locked", kNvBs, {1}), EFI_SUCCESS);  // before the lock point
  platform.lockWriteGuards();
  EXPECT_EQ(set(u"Locked", kNvBs, {2}), EFI_WRITE_PROTECTED);
  EXPECT_EQ(set(u"Locked", kNvBs, {}), EFI_WRITE_PROTECTED);  // deleting too
  // The guard covers one name and GUID pair, so the same name under another vendor stays writable.
  EXPECT_EQ(set(u"Locked", kNvBs, {2}, kOtherVendor), EFI_SUCCESS);
  EXPECT_EQ(set(u"Free", kNvBs, {2}), EFI_SUCCESS);
  EXPECT_EQ(stored(u"Locked"), bytes({1}));
  EXPECT_EQ(platform.setVariable(u"Locked", kVendor, kNvBs, bytes({3})), EFI_SUCCESS);  // set-up is not guarded
}

// This fixture owns only the path of the file. The tests create their Platforms themselves,
// because they need to choose when the file is loaded and when a Platform ends.
class VariableBackingFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing a file; a
    // leftover from an earlier process with the same id is removed first.
    path = ::testing::TempDir() + "hostfw-variables-" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
  }
  void TearDown() override {
    std::remove(path.c_str());
    std::remove((path + ".tmp").c_str());
  }
  // A file that cannot be opened reads as an empty string, so comparisons against expected text
  // also catch a missing file.
  std::string contents() {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::string path;
};

TEST_F(VariableBackingFileTest, NonVolatileValuesSurviveARestartOfThePlatform) {
  {
    // The inner scope destroys this Platform before the file is checked and loaded again, so
    // nothing can survive except through the file.
    Platform platform;
    platform.useBackingFile(path);
    EFI_RUNTIME_SERVICES *rt = platform.runtimeServices();
    uint8_t data[] = {0xAB, 0x01};
    // The volatile variable comes first, so that every later save could carry it.
    ASSERT_EQ(rt->SetVariable(mut(u"Volatile"), mut(kVendor), kBs, 2, data), EFI_SUCCESS);
    ASSERT_EQ(rt->SetVariable(mut(u"Kept"), mut(kVendor), kNvBs, 2, data), EFI_SUCCESS);
    ASSERT_EQ(rt->SetVariable(mut(u"Gone"), mut(kVendor), kNvBs, 2, data), EFI_SUCCESS);
    ASSERT_EQ(rt->SetVariable(mut(u"Gone"), mut(kVendor), kNvBs, 0, nullptr), EFI_SUCCESS);
  }
  // A line holds the GUID, the attributes, the name as four hex digits per UTF-16 unit without a
  // terminator, and the data bytes. "Kept" is 004b 0065 0070 0074. The deleted and the volatile
  // variable leave no line.
  EXPECT_EQ(contents(),
            "# hostfw variable store, version 1\n"
            "8be4df61-93ca-11d2-aa0d-00e098032b8c 00000003 004b006500700074 ab01\n");
  Platform restarted;
  restarted.useBackingFile(path);
  EXPECT_THAT(restarted.variable(u"Kept", kVendor), Optional(Pair(kNvBs, bytes({0xAB, 0x01}))));
  EXPECT_EQ(restarted.variable(u"Gone", kVendor), std::nullopt);
  EXPECT_EQ(restarted.variable(u"Volatile", kVendor), std::nullopt);
}

TEST_F(VariableBackingFileTest, AnInvalidFileIsRefusedWithItsLineAndReasonAndLeftAsItWas) {
  const std::string kGuid = "8be4df61-93ca-11d2-aa0d-00e098032b8c";
  struct Case {
    const char *what;
    std::string text;
    std::string error;  // after the path
  };
  const Case cases[] = {
      {"a line of three fields", "# comment\n\n" + kGuid + " 00000003 0041\n",
       ":3: error: expected four fields: GUID, attributes, name, data"},
      // Such a variable would be dropped at the first save without a word.
      {"attributes without non-volatile", kGuid + " 00000002 0041 01\n",
       ":1: error: attributes lack non-volatile (0x1): only non-volatile variables are stored: 00000002"},
      {"attributes of every bit", kGuid + " ffffffff 0041 01\n",
       ":1: error: attributes other than non-volatile (0x1), boot-service (0x2) and runtime (0x4) access: ffffffff"},
      {"runtime access without boot-service access", kGuid + " 00000005 0041 01\n",
       ":1: error: attributes lack boot-service access (0x2), which every variable needs (runtime access too): "
       "00000005"},
      {"one variable on two lines",
       kGuid + " 00000003 0041 01\n" + kGuid + " 00000003 0042 01\n" + kGuid + " 00000007 0041 02\n",
       ":3: error: the variable of line 1 again (name and GUID)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the Platform reads it.
    std::ofstream(path, std::ios::trunc) << c.text;
    Platform platform;
    try {
      platform.useBackingFile(path);
      ADD_FAILURE() << "an invalid file was accepted";
    } catch (const std::runtime_error &error) {
      EXPECT_EQ(error.what(), path + c.error);
    }
    // A refused file keeps its exact text, so its owner can still correct it by hand.
    EXPECT_EQ(contents(), c.text);
  }
}

TEST_F(VariableBackingFileTest, AFileThatCannotBeReadIsRefusedNotReplaced) {
  // A directory at the path exists but cannot be read as a file, which must be told apart from a
  // path where no store exists yet.
  ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
  Platform platform;
  try {
    platform.useBackingFile(path);
    ADD_FAILURE() << "a directory was taken for an empty store";
  } catch (const std::runtime_error &error) {
    EXPECT_EQ(error.what(), path + ": error: cannot read: Is a directory");
  }
  struct stat status {};
  // The refusal must also leave the directory in place.
  EXPECT_EQ(::stat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  ::rmdir(path.c_str());
}

// The store's file is what the path names: a save keeps its mode and a symlink to it, and a path
// that names a device, a FIFO or a file larger than any store is refused at once, not read or
// replaced.
TEST_F(VariableBackingFileTest, SavesKeepTheFilesModeAndSymlinkAndSpecialFilesAreRefused) {
  const std::string target = path + ".target";
  // A header with no variables is a valid store, so the link has a target to load before the first
  // save.
  std::ofstream(target) << "# hostfw variable store, version 1\n";
  // The mode is set explicitly because the one given at creation depends on the umask of whoever
  // runs the test.
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  {
    Platform platform;
    platform.useBackingFile(path);
    uint8_t data[] = {7};
    ASSERT_EQ(platform.runtimeServices()->SetVariable(mut(u"Kept"), mut(kVendor), kNvBs, 1, data), EFI_SUCCESS);
  }
  struct stat status {};
  // lstat looks at the link itself, where stat would follow it: a save that renamed a new file
  // over the path would leave a regular file here.
  ASSERT_EQ(::lstat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  ASSERT_EQ(::stat(target.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0644u);
  EXPECT_NE(contents().find(" 004b006500700074 07\n"), std::string::npos) << contents();
  // Removing the path unlinks only the symlink, so the target has to be removed separately.
  std::remove(path.c_str());
  std::remove(target.c_str());

  const std::string fifo = path + ".fifo", sparse = path + ".sparse";
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(sparse).close();
  // The cast comes before the shift because 5 << 30 does not fit in a 32-bit int. The holes give
  // the file a length far above the limit of 67108864 bytes without filling the disk.
  ASSERT_EQ(::truncate(sparse.c_str(), off_t(5) << 30), 0);  // 5 GiB of holes
  const std::pair<std::string, std::string> refused[] = {
      {"/dev/zero", "not a regular file (a character device)"},
      {fifo, "not a regular file (a FIFO)"},
      {sparse, "larger than 67108864 bytes"},
  };
  for (const auto &[file, reason] : refused) {
    SCOPED_TRACE(file);
    Platform platform;
    try {
      platform.useBackingFile(file);
      ADD_FAILURE() << "a special file was taken for a store";
    } catch (const std::runtime_error &error) {
      EXPECT_EQ(error.what(), file + ": error: cannot read: " + reason);
    }
  }
  // The FIFO must still be a FIFO, not a regular file put in its place.
  ASSERT_EQ(::lstat(fifo.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
  std::remove(fifo.c_str());
  std::remove(sparse.c_str());
}

// A real variable service keeps the old value or the new one; a failed save must not leave the
// store in memory changed while the call reports EFI_DEVICE_ERROR.
TEST_F(VariableBackingFileTest, ASetWhoseSaveFailsLeavesTheStoreAndTheFileAsTheyWere) {
  Platform platform;
  platform.useBackingFile(path);
  EFI_RUNTIME_SERVICES *rt = platform.runtimeServices();
  uint8_t one[] = {1}, two[] = {2, 2};
  ASSERT_EQ(rt->SetVariable(mut(u"Kept"), mut(kVendor), kNvBs, 1, one), EFI_SUCCESS);
  // Taken after a save that worked, this is the text that the file must still have after each
  // failed one.
  const std::string saved = contents();
  struct Case {
    const char *what;
    const char16_t *name;
    UINTN size;
    uint8_t *data;
    UINT32 attributes;
  };
  const Case cases[] = {{"a change", u"Kept", 2, two, kNvBs},
                        {"an append", u"Kept", 1, one, kNvBs | EFI_VARIABLE_APPEND_WRITE},
                        {"a new variable", u"New", 1, one, kNvBs},
                        {"a delete", u"Kept", 0, nullptr, kNvBs}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The failure hits one save only, so it is armed again for each case.
    platform.failVariableSave(1);
    EXPECT_EQ(rt->SetVariable(mut(c.name), mut(kVendor), c.attributes, c.size, c.data), EFI_DEVICE_ERROR);
    // The old value is {1} in each round, so a change would show as {2, 2}, an append as {1, 1}
    // and a delete as no value at all.
    EXPECT_THAT(platform.variable(u"Kept", kVendor), Optional(Pair(kNvBs, bytes({1}))));
    EXPECT_EQ(platform.variable(u"New", kVendor), std::nullopt);
    EXPECT_EQ(contents(), saved);
  }
  // The next save works again and carries the change.
  EXPECT_EQ(rt->SetVariable(mut(u"Kept"), mut(kVendor), kNvBs, 2, two), EFI_SUCCESS);
  EXPECT_THAT(platform.variable(u"Kept", kVendor), Optional(Pair(kNvBs, bytes({2, 2}))));
  EXPECT_NE(contents(), saved);
}

TEST_F(VariableBackingFileTest, AfterAFailedSaveEveryLookupAndTheWalkFindTheStoreAsItWas) {
  Platform platform;
  platform.useBackingFile(path);
  EFI_RUNTIME_SERVICES *rt = platform.runtimeServices();
  uint8_t one[] = {1};
  for (const char16_t *name : {u"First", u"Middle", u"Last"})
    ASSERT_EQ(rt->SetVariable(mut(name), mut(kVendor), kNvBs, 1, one), EFI_SUCCESS);
  // The total is 39: 12 + 1 for "First", 14 + 1 for "Middle" and 10 + 1 for "Last". Undoing a
  // change has to restore this count as well as the values.
  const UINT64 bytesInUse = inUse(rt);
  const std::string vendor = guidText(kVendor);

  struct Case {
    const char *what;
    const char16_t *name;
    UINTN size;
  };
  for (const Case &c : {Case{"a delete in the middle", u"Middle", 0}, Case{"a new variable", u"New", 1}}) {
    SCOPED_TRACE(c.what);
    platform.failVariableSave(1);
    ASSERT_EQ(rt->SetVariable(mut(c.name), mut(kVendor), kNvBs, c.size, c.size != 0 ? one : nullptr), EFI_DEVICE_ERROR);
    // The undone delete must put "Middle" back between its neighbours; adding it again as a new
    // variable would move it to the end.
    EXPECT_THAT(walk(rt), ElementsAre(Pair(u"First", vendor), Pair(u"Middle", vendor), Pair(u"Last", vendor)));
    EXPECT_EQ(nextAfter(rt, u"First"), std::make_pair(EFI_SUCCESS, std::u16string(u"Middle")));
    // A variable whose creation was undone must not remain as a place to go on from.
    EXPECT_EQ(nextAfter(rt, u"New").first, EFI_INVALID_PARAMETER);
    uint8_t value = 0;
    UINTN size = 1;
    EXPECT_EQ(rt->GetVariable(mut(u"Middle"), mut(kVendor), nullptr, &size, &value), EFI_SUCCESS);
    // The size is input and output, so it is set again before each read.
    size = 1;
    EXPECT_EQ(rt->GetVariable(mut(u"New"), mut(kVendor), nullptr, &size, &value), EFI_NOT_FOUND);
    EXPECT_EQ(inUse(rt), bytesInUse);
  }

  // The store goes on from there: a delete that saves, then the variable back at the end.
  ASSERT_EQ(rt->SetVariable(mut(u"Middle"), mut(kVendor), kNvBs, 0, nullptr), EFI_SUCCESS);
  // This delete was saved, so the variable is created anew and goes last, unlike after the undone
  // delete above. The byte count is the same because name and data have the same lengths.
  ASSERT_EQ(rt->SetVariable(mut(u"Middle"), mut(kVendor), kNvBs, 1, one), EFI_SUCCESS);
  EXPECT_THAT(walk(rt), ElementsAre(Pair(u"First", vendor), Pair(u"Last", vendor), Pair(u"Middle", vendor)));
  EXPECT_EQ(inUse(rt), bytesInUse);
}

TEST_F(VariableBackingFileTest, TheFileReplacesAVariableSetUpBeforeItInItsPlace) {
  std::ofstream(path) << "8be4df61-93ca-11d2-aa0d-00e098032b8c 00000003 004b006500700074 abcdef\n";  // "Kept"
  Platform platform;
  // "Kept" starts out volatile with one byte, so its attributes, its value and its size all differ
  // from what the file brings.
  ASSERT_EQ(platform.setVariable(u"Kept", kVendor, kBs, bytes({1})), EFI_SUCCESS);
  ASSERT_EQ(platform.setVariable(u"After", kVendor, kBs, bytes({1})), EFI_SUCCESS);
  platform.useBackingFile(path);
  EFI_RUNTIME_SERVICES *rt = platform.runtimeServices();
  const std::string vendor = guidText(kVendor);
  // Loading replaces the entry where it stands: "Kept" still comes before "After", although its
  // value arrived later.
  EXPECT_THAT(walk(rt), ElementsAre(Pair(u"Kept", vendor), Pair(u"After", vendor)));
  EXPECT_THAT(platform.variable(u"Kept", kVendor), Optional(Pair(kNvBs, bytes({0xAB, 0xCD, 0xEF}))));
  // "Kept" now costs 10 + 3 and "After" 12 + 1, 26 bytes in all; the single byte that the file
  // replaced must no longer be counted.
  EXPECT_EQ(inUse(rt), (4 + 1) * 2 + 3 + (5 + 1) * 2 + 1);
}

}  // namespace
}  // namespace hostfw::testing
