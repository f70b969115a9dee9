// Name composition against a booted driver's pool and images.
#include "catalogue/token_name.h"

#include <pcdb_format/image_format.h>
#include "database/driver_state.h"
#include "database/token_resolution.h"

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

  // The one token: the DXE image's first.
  static TokenLocation FirstDxeToken() { return TokenLocation{ImageChoice::Dxe, LocalTokenIndex{0}}; }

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

// Names are read without a length: a name that starts past the span, or runs to its end without a
// NUL, is no name; the space name alone may still be whole. Without a name index nothing is.
TEST_F(TokenName, NamesThatDoNotEndInsideTheSpanAreNone) {
  CHAR8 *name = ComposeTokenName(FALSE, FirstDxeToken());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Take(name), "Space.Tok");

  UINT8 *image = DriverState.DxeImage;
  const UINT32 span = static_cast<UINT32>(DriverState.DxeSpan);
  const UINT32 entry = TokenImage(ImageChoice::Dxe).NameIndexOffset();
  const UINT32 pool = TokenImage(ImageChoice::Dxe).StringPoolOffset();
  struct Case {
    const char *label;
    UINT32 field;           // the entry's field to point elsewhere (or the header's name index)
    UINT32 offset;          // the new pool offset (or name index)
    const char *spaceOnly;  // NULL: no name
    const char *full;
  };
  const Case cases[] = {
      {"token name at the last byte, no NUL", entry + NameTokenNameOffset, span - 1 - pool, "Space", nullptr},
      {"token name past the span", entry + NameTokenNameOffset, span - pool, "Space", nullptr},
      {"token name far past the span", entry + NameTokenNameOffset, 0xfffffff0u, "Space", nullptr},
      {"space name at the last byte, no NUL", entry + NameSpaceNameOffset, span - 1 - pool, nullptr, nullptr},
      {"space name past the span", entry + NameSpaceNameOffset, span - pool, nullptr, nullptr},
      {"no name index", HeaderNameIndexOffset, 0, nullptr, nullptr},
  };
  const UINT8 lastByte = image[span - 1];
  image[span - 1] = 'x';
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    const UINT32 saved = LoadU32(image + c.field);
    StoreU32(image + c.field, c.offset);
    const size_t outstanding = platform().pool().outstandingCount;
    for (BOOLEAN spaceOnly : {TRUE, FALSE}) {
      const char *expected = spaceOnly ? c.spaceOnly : c.full;
      name = ComposeTokenName(spaceOnly, FirstDxeToken());
      if (expected == nullptr) {
        EXPECT_EQ(name, nullptr);
      } else {
        ASSERT_NE(name, nullptr);
        EXPECT_EQ(Take(name), expected);
      }
    }
    EXPECT_EQ(platform().pool().outstandingCount, outstanding) << "buffer not given back";
    StoreU32(image + c.field, saved);
  }
  // The last byte a NUL again: the token name there is empty.
  image[span - 1] = '\0';
  StoreU32(image + entry + NameTokenNameOffset, span - 1 - pool);
  name = ComposeTokenName(FALSE, FirstDxeToken());
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(Take(name), "Space.");
  image[span - 1] = lastByte;
}

}  // namespace
