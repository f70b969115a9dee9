#include "token_places.h"

#include <imagekit/description.h>
#include <imagekit/patch.h>
#include <imagekit/producer.h>
#include <imagekit/text.h>
#include <pcdb_format/image_format.h>

#include <vector>

namespace pcdb::tool {

using imagekit::Storage;
using imagekit::Token;
using imagekit::ValueType;

std::string VariableNameText(const std::u16string &text) {
  // Variable names are shown the way the description writes them.
  std::string literal = imagekit::FormatValueText(imagekit::Utf16LeWithNul(text), ValueType::Pointer);
  // Drops the leading L and both quotes: L"Setup" has 8 characters, of which 5 are kept from index
  // 2. Text that the formatter renders in another form is returned whole.
  return literal.rfind("L\"", 0) == 0 ? literal.substr(2, literal.size() - 3) : literal;
}

std::string SpaceOrGuid(const imagekit::Guid &guid, const imagekit::Database &database) {
  for (const imagekit::TokenSpace &space : database.spaces) {
    if (space.guid == guid) return space.name;
  }
  return guid.str();
}

// The pointer refers into database.spaces, so it is valid only while that list lives unchanged;
// null means that no space has the token's name.
const imagekit::Guid *SpaceGuid(const Token &token, const imagekit::Database &database) {
  for (const imagekit::TokenSpace &space : database.spaces) {
    if (space.name == token.space) return &space.guid;
  }
  return nullptr;
}

// Where value k of a token lies in its image ("PEI+0x1C8"), when the layout is known: the value
// itself for data storage, the string-pool buffer for string storage. Empty otherwise.
std::string ImagePlace(const LoadedDatabase &loaded, size_t index, size_t k) {
  const Token &token = loaded.database.tokens[index];
  if (!loaded.layoutKnown || (token.storage != Storage::Data && token.storage != Storage::String)) return "";
  uint32_t number = loaded.images.tokenNumber[index];
  bool pei = number <= loaded.images.peiLayout.tokenCount;
  const imagekit::ImageLayout &layout = pei ? loaded.images.peiLayout : loaded.images.dxeLayout;
  const std::vector<uint8_t> &image = pei ? loaded.images.pei : loaded.images.dxe;
  size_t local = pei ? number - 1 : number - 1 - loaded.images.peiLayout.tokenCount;
  if (local >= layout.recordOffset.size()) return "";
  const ImageView view = imagekit::ViewOf(image);
  uint64_t element = layout.recordOffset[local];
  if (token.perSku) {
    if (!view.Contains(element, SkuRecordSize)) return "";
    element = view.SkuValuesOffset(static_cast<uint32_t>(element)) + uint64_t{k} * imagekit::SkuElementSize(token);
  }
  if (token.storage == Storage::String) {
    if (!view.Contains(element, sizeof(uint32_t))) return "";
    element = view.PoolPlace(view.OffsetFieldAt(static_cast<uint32_t>(element)));
  }
  return std::string(pei ? "PEI+" : "DXE+") + Hex(element);
}

std::string StoragePlace(const LoadedDatabase &loaded, size_t index, size_t k) {
  const Token &token = loaded.database.tokens[index];
  const imagekit::SkuValue &value = token.values[k];
  std::string kind = imagekit::StorageName(token.storage);
  switch (token.storage) {
    case Storage::Data:
    case Storage::String: {
      std::string place = ImagePlace(loaded, index, k);
      return place.empty() ? kind : kind + " " + place;
    }
    case Storage::Vpd:
      return kind + "+" + Hex(value.vpdOffset);
    case Storage::Hii:
    case Storage::HiiString:
      return kind + " " + VariableNameText(value.variable.name) + "/" +
             SpaceOrGuid(value.variable.vendorGuid, loaded.database) + "+" + Hex(value.variable.fieldOffset);
  }
  return kind;
}

bool IsHii(const Token &token) { return token.storage == Storage::Hii || token.storage == Storage::HiiString; }

// VPD values lie in a region of their own, so they count as known only when that region was
// available at loading.
bool ValueKnown(const LoadedDatabase &loaded, const Token &token) {
  return loaded.vpdKnown || token.storage != Storage::Vpd;
}

}  // namespace pcdb::tool
