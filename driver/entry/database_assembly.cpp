#include "entry/database_assembly.h"

#include <pcdb_format/structural_check.h>
#include "database/driver_state.h"
#include "database/lookup_index.h"
#include "database/token_resolution.h"
#include "platform/bytes.h"
#include "platform/hob.h"
#include "platform/list.h"
#include "platform/pool.h"

#include <pcdb/guids.h>

namespace {

// Copies the stored bytes into a new buffer of the whole span and zeroes the tail after them
// (each byte is written once).
EFI_STATUS ExpandDxeImage(UINT8 *Section, UINTN SectionSize) {
  const ImageView Stored(Section, SectionSize);
  const UINT32 ImageLength = Stored.ImageLength();
  // LoadDxeImage has checked that the sum fits in 32 bits.
  const UINT32 Span = ImageLength + Stored.ZeroFillSize();
  UINT8 *Image = static_cast<UINT8 *>(AllocateBuffer(Span));
  if (Image == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyBytes(Image, Section, ImageLength);
  ZeroBytes(Image + ImageLength, Span - ImageLength);
  DriverState.DxeImage = Image;
  DriverState.DxeSpan = Span;
  return EFI_SUCCESS;
}

// Takes the PEI image in place from its HOB, or a new empty header when none was handed over.
// *OwnHeader receives the header when it was allocated here.
EFI_STATUS TakePeiImage(UINT8 **OwnHeader) {
  const EFI_GUID HobName = PCD_PEI_IMAGE_HOB_GUID;
  const UINT8 *Hob = static_cast<const UINT8 *>(FindFirstGuidHob(&HobName));
  if (Hob == nullptr) {
    UINT8 *Header = static_cast<UINT8 *>(AllocateZeroedBuffer(ImageHeaderSize));
    if (Header == nullptr) return EFI_OUT_OF_RESOURCES;
    *OwnHeader = Header;
    DriverState.PeiImage = Header;
    DriverState.PeiSpan = ImageHeaderSize;
    // Without a PEI image the DXE image keeps its own active SKU.
    return EFI_SUCCESS;
  }
  const UINT16 HobLength = LoadU16(Hob + offsetof(EFI_HOB_GENERIC_HEADER, HobLength));
  const UINT32 DataLength = HobLength - static_cast<UINT32>(sizeof(EFI_HOB_GUID_TYPE));
  // FindFirstGuidHob hands over only GUID HOBs that hold their name, so DataLength does not wrap.
  if (DataLength < ImageHeaderSize) return EFI_VOLUME_CORRUPTED;
  // The PEI image is used where the PEI phase left it; HOB memory outlives the driver's start.
  DriverState.PeiImage = const_cast<UINT8 *>(Hob + sizeof(EFI_HOB_GUID_TYPE));
  DriverState.PeiSpan = DataLength;
  TokenImage(ImageChoice::Dxe).StoreActiveSkuId(TokenImage(ImageChoice::Pei).ActiveSkuId());
  return EFI_SUCCESS;
}

// Both images must hold every range the driver will follow before anything reads past their
// headers: the DXE image's token numbers start after the PEI image's. The check's scratch, sized
// for the larger span, serves both and is given back before start-up goes on.
EFI_STATUS CheckImages() {
  const UINT64 Span = DriverState.PeiSpan > DriverState.DxeSpan ? DriverState.PeiSpan : DriverState.DxeSpan;
  UINT64 *Scratch = static_cast<UINT64 *>(AllocateBuffer(StructuralScratchWords(Span) * sizeof(UINT64)));
  if (Scratch == nullptr) return EFI_OUT_OF_RESOURCES;
  const StructuralImage Pei = {DriverState.PeiImage, DriverState.PeiSpan, 1, FALSE, Scratch};
  const StructuralImage Dxe = {DriverState.DxeImage, DriverState.DxeSpan,
                               static_cast<UINT32>(TokenImage(ImageChoice::Pei).TokenCount()) + 1, TRUE, Scratch};
  const BOOLEAN Passed = CheckImageStructure(Pei, nullptr) && CheckImageStructure(Dxe, nullptr);
  (void)ReleaseBuffer(Scratch);
  return Passed ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

// Counts and flags, in 32-bit arithmetic from the u16 header fields.
void FillCounts() {
  const ImageView Pei = TokenImage(ImageChoice::Pei);
  const ImageView Dxe = TokenImage(ImageChoice::Dxe);
  const UINT32 PeiExternal = Pei.ExternalTokenCount();
  const UINT32 DxeExternal = Dxe.ExternalTokenCount();
  DriverState.PeiTokenCount = Pei.TokenCount();
  DriverState.DxeTokenCount = Dxe.TokenCount();
  DriverState.TokenTotal = DriverState.PeiTokenCount + DriverState.DxeTokenCount;
  DriverState.PeiPlainTokenCount = DriverState.PeiTokenCount - PeiExternal;
  DriverState.DxePlainTokenCount = DriverState.DxeTokenCount - DxeExternal;
  DriverState.PeiImageEmpty = DriverState.PeiTokenCount == 0;
  DriverState.PeiExternalMapEmpty = PeiExternal == 0;
  DriverState.DxeExternalMapEmpty = DxeExternal == 0;
}

// An empty array needs no memory, so a NULL for size 0 is not a failure.
EFI_STATUS AllocateZeroedArray(UINTN Count, UINTN ElementSize, void **Array) {
  *Array = nullptr;
  if (Count == 0) return EFI_SUCCESS;
  *Array = AllocateZeroedBuffer(Count * ElementSize);
  return *Array != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

// The empty list of set-callback registrations and a clear bit per token.
EFI_STATUS AllocateWatchBits() {
  void *Bits = nullptr;
  const EFI_STATUS Status = AllocateZeroedArray((DriverState.TokenTotal + 63) / 64, sizeof(UINT64), &Bits);
  if (EFI_ERROR(Status)) return Status;
  DriverState.WatchedTokens = static_cast<UINT64 *>(Bits);
  ListInit(&DriverState.SetListeners);
  return EFI_SUCCESS;
}

// Room for the space list, one pointer per space the index found (at least one, so the first
// GetNextTokenSpace can tell a list not yet laid out).
EFI_STATUS AllocateSpaceList() {
  const UINT32 Spaces = DriverState.LookupIndex->SpaceCount;
  void *List = nullptr;
  const EFI_STATUS Status = AllocateZeroedArray(Spaces > 0 ? Spaces : 1, sizeof(EFI_GUID *), &List);
  if (EFI_ERROR(Status)) return Status;
  DriverState.SpaceScratch = static_cast<const EFI_GUID **>(List);
  DriverState.SpaceScratchCount = Spaces;
  return EFI_SUCCESS;
}

void ReleaseTokenLists() {
  if (DriverState.SpaceScratch != nullptr) (void)ReleaseBuffer(DriverState.SpaceScratch);
  if (DriverState.WatchedTokens != nullptr) (void)ReleaseBuffer(DriverState.WatchedTokens);
}

// Gives back what a failed assembly allocated and leaves DriverState without a database (the
// lock and the handle are not the assembly's).
void AbandonAssembly(UINT8 *OwnPeiHeader) {
  ReleaseLookupIndex();
  if (OwnPeiHeader != nullptr) (void)ReleaseBuffer(OwnPeiHeader);
  if (DriverState.DxeImage != nullptr) (void)ReleaseBuffer(DriverState.DxeImage);
  const ServiceLockRecord Lock = DriverState.ServiceLock;
  const EFI_HANDLE Handle = DriverState.ServiceHandle;
  ZeroBytes(&DriverState, sizeof(DriverState));
  DriverState.ServiceLock = Lock;
  DriverState.ServiceHandle = Handle;
}

}  // namespace

EFI_STATUS AssembleDatabase() {
  UINT8 *Section = nullptr;
  UINTN SectionSize = 0;
  EFI_STATUS Status = LoadDxeImage(&Section, &SectionSize);
  if (EFI_ERROR(Status)) return Status;
  Status = ExpandDxeImage(Section, SectionSize);
  (void)ReleaseBuffer(Section);
  if (EFI_ERROR(Status)) return Status;

  UINT8 *OwnPeiHeader = nullptr;
  Status = TakePeiImage(&OwnPeiHeader);
  if (!EFI_ERROR(Status)) Status = CheckImages();
  if (!EFI_ERROR(Status)) {
    FillCounts();
    Status = AllocateWatchBits();
  }
  // The index comes once every image and count is in place; the space list is sized from it.
  if (!EFI_ERROR(Status)) {
    Status = BuildLookupIndex();
    if (!EFI_ERROR(Status)) Status = AllocateSpaceList();
    if (EFI_ERROR(Status)) ReleaseTokenLists();
  }
  if (EFI_ERROR(Status)) AbandonAssembly(OwnPeiHeader);
  return Status;
}

void ReleaseDatabase() {
  const EFI_GUID HobName = PCD_PEI_IMAGE_HOB_GUID;
  // Without a PEI HOB the PEI image is the driver's own empty header.
  UINT8 *OwnPeiHeader = FindFirstGuidHob(&HobName) == nullptr ? DriverState.PeiImage : nullptr;
  ReleaseTokenLists();
  AbandonAssembly(OwnPeiHeader);
}
