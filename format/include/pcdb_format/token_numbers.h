// The three numberings of a token and the choice of image, as distinct types: an argument given
// in the wrong numbering, or arguments given in the wrong order, do not compile.
#pragma once

#include <uefi/base.h>

enum class ImageChoice : UINT8 { Pei, Dxe };

// 1-based and global over both images, the PEI image's tokens first; 0 names no token.
struct GlobalTokenNumber {
  UINTN Value;
};

// 0-based and global: the token number - 1.
struct GlobalTokenIndex {
  UINTN Value;
};

// 0-based within the token's own image: its position in that image's TokenWordArray, NameIndex
// and SizeArray groups.
struct LocalTokenIndex {
  UINT32 Value;
};

// A token's image and its place in it.
struct TokenLocation {
  ImageChoice Image;
  LocalTokenIndex Local;
};

inline GlobalTokenIndex IndexOfToken(GlobalTokenNumber Token) { return GlobalTokenIndex{Token.Value - 1}; }
inline GlobalTokenNumber NumberOfToken(GlobalTokenIndex Index) { return GlobalTokenNumber{Index.Value + 1}; }
