// `pcdb boot`: the real driver booted in hostfw over a pair of images (or a description compiled in
// memory), driven by commands from -e, a script or a prompt.
#pragma once

#include <string>
#include <vector>

namespace pcdb::tool {

struct BootArguments {
  std::string description;  // DESC.json ("-": standard input); empty when the images are given
  std::string pei;
  std::string dxe;
  std::string vpd;
  std::string fv;                     // --fv FILE: the DXE image from the driver's file in a volume
  std::string fileGuid;               // --file-guid: that file's name (default OwnFileGuid)
  std::string vars;                   // --vars FILE: the variable store's backing file
  bool guard = false;                 // --guard: install the write-guard provider before the driver starts
  bool noPei = false;                 // --no-pei: no PEI image handed over (no GUID HOB)
  std::vector<std::string> commands;  // -e COMMAND, in order
  std::string script;                 // --script FILE ("-": standard input)
  bool json = false;
  bool keepGoing = false;  // --keep-going: report each failing command, run the rest, exit 1 at the end
  bool noHistory = false;  // --no-history: the prompt neither reads nor writes a history file
};

// Runs the session and returns the exit status: 0 done; 1 a problem in the input (images,
// description, script), in the driver's start-up or a firmware fault. Throws UsageError for a
// command line that names neither or both forms of the images.
int RunBoot(const BootArguments &arguments);

}  // namespace pcdb::tool
