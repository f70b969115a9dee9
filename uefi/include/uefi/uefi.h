// Everything of uefi/ in one include.
#pragma once

#include <uefi/base.h>
#include <uefi/boot_services.h>
#include <uefi/device_path.h>
#include <uefi/firmware_file.h>
#include <uefi/firmware_volume.h>
#include <uefi/firmware_volume2.h>
#include <uefi/get_pcd_info_protocol.h>
#include <uefi/hob.h>
#include <uefi/loaded_image.h>
#include <uefi/pcd_protocol.h>
#include <uefi/runtime_services.h>
#include <uefi/section.h>
#include <uefi/simple_file_system.h>
#include <uefi/simple_text_input.h>
#include <uefi/simple_text_output.h>
#include <uefi/status.h>
#include <uefi/system_table.h>
