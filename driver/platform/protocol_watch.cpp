#include "platform/protocol_watch.h"

#include "platform/firmware_context.h"

EFI_EVENT WatchForProtocol(EFI_GUID *Protocol, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction, void *NotifyContext,
                           void **Registration) {
  EFI_BOOT_SERVICES *BootServices = FirmwareContext.BootServices;
  EFI_EVENT Event = nullptr;
  // Without an event there is nothing to register or signal; the watch is simply not started.
  if (EFI_ERROR(BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, NotifyTpl, NotifyFunction, NotifyContext, &Event)) ||
      Event == nullptr)
    return nullptr;
  // The registration's status is not acted on: the signal below still runs the function once.
  (void)BootServices->RegisterProtocolNotify(Protocol, Event, Registration);
  (void)BootServices->SignalEvent(Event);
  return Event;
}
