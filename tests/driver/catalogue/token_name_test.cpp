// Name composition against a booted driver's pool and images.
#include "catalogue/token_name.h"

#include "database/image_format.h"
#include "entry/driver_state.h"

#include <driver_test.h>
#include <imagekit/patch.h>
#include <model_builders.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using imagekit::ValueType;
using pcdbtest::OneSpaceDatabase;
using pcdbtest::TypedToken;

class TokenName : public pcdbtest::DriverTest {
 protected:
  void SetUp() override { Boot(OneSpaceDatabase({TypedToken("Tok", ValueType::Uint8, {1})})); }

  // The string, with the buffer given back to the pool.
  std::string Take(CHAR8 *name) {
    std::string text = name;
    EXPECT_EQ(platform().bootServices()->FreePool(name), EFI_SUCCESS);
    return text;
  }
};

TEST_F(TokenName, JoinedNameUpToTheSizeLimitIsComposedAndBeyondItIsNone) {
  // "Space.Tok" with its NUL is 10 bytes.
  struct Case {
    UINTN limit;
    bool named;
  } cases[] = {{0, true}, {10, true}, {9, false}, {1, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.limit);
    const size_t outstanding = platform().pool().outstandingCount;
    CHAR8 *name = JoinTokenName("Space", "Tok", c.limit);
    if (c.named) {
      ASSERT_NE(name, nullptr);
      EXPECT_EQ(Take(name), "Space.Tok");
    } else {
      EXPECT_EQ(name, nullptr);
    }
    EXPECT_EQ(platform().pool().outstandingCount, outstanding) << "buffer not given back";
  }
}

TEST_F(TokenName, NameThatRunsToTheEndOfTheImageWithoutNulIsNone) {
  CHAR8 *name = ComposeTokenName(FALSE, FALSE, 1);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Take(name), "Space.Tok");

  // Point the token's name at the image's last byte and make that byte a letter.
  UINT8 *image = DriverState.DxeImage;
  const UINT32 last = DriverState.DxeSpan - 1;
  const UINT32 entry = NameIndexOffsetOf(image);
  StoreU32(image + entry + NameTokenNameOffset, last - StringPoolOffsetOf(image));
  image[last] = 'x';
  EXPECT_EQ(ComposeTokenName(FALSE, FALSE, 1), nullptr);
  // The space name alone is still whole.
  name = ComposeTokenName(TRUE, FALSE, 1);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Take(name), "Space");
  image[last] = '\0';
  name = ComposeTokenName(FALSE, FALSE, 1);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Take(name), "Space.");
}

}  // namespace
