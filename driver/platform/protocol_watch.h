// A protocol-notify event that also runs once right away.
#pragma once

#include <uefi/uefi.h>

EFI_EVENT WatchForProtocol(EFI_GUID *Protocol, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
                           void **Registration);
