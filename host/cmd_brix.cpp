// ko_brix compares its minor command exactly:
//   ko_brix memoire                      available physical memory in MB, -1 unknown
//   ko_brix sha256 <file>                64 lower-case hexadecimal digits
//   ko_brix tags <base> <first> <last> <tag>...   one list per game: number, tag values
// Anything else answers the usage text.
//
// strIsPrefix <shortStr> <longStr>       "1" when the first is a prefix of the second
// strPrefixLen <str> <str>               length of the common prefix
#include "host/cmd_brix.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/sha256.h"
#include "core/utf8_file.h"
#include "core/string_helpers.h"
#include "host/base_slot.h"
#include "host/command_layer.h"

namespace {

constexpr const char* kBrixUsage =
    "Usage: ko_brix sha256 <file> | ko_brix tags <base> <first> <last> <tag>...";

int brixSha256(Tcl_Interp* interp, const char* path)
{
    std::string hex;
    const ErrorCode code = sha256OfFile(path, &hex);
    if (code == ERROR_FileOpen) {
        Tcl_SetResult(interp, const_cast<char*>("ko_brix sha256: cannot open the file"), TCL_STATIC);
        return TCL_ERROR;
    }
    if (code != OK) {
        Tcl_SetResult(interp, const_cast<char*>("ko_brix sha256: cannot read the file"), TCL_STATIC);
        return TCL_ERROR;
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(hex.data(), int(hex.size())));
    return TCL_OK;
}

int brixTags(Tcl_Interp* interp, int argc, const char* argv[])
{
    const std::int32_t base = parseDatabaseNumber(argv[2]);
    if (base < 1 || base > kSlotCount) {
        Tcl_SetResult(interp, const_cast<char*>("ko_brix: invalid database"), TCL_STATIC);
        return TCL_ERROR;
    }
    const BaseSlot* slot = slotArray + (base - 1);
    if (!slot->inUse) {
        Tcl_SetResult(interp, const_cast<char*>(trMessage(interp, "ErrNotOpen")), TCL_VOLATILE);
        return TCL_ERROR;
    }
    std::uint32_t first = parseUnsigned(argv[3]);
    std::uint32_t last = parseUnsigned(argv[4]);
    if (last > slot->numGames) last = slot->numGames;
    if (first == 0) first = 1;
    (void)argc;
    if (first > last) {
        Tcl_ResetResult(interp);
        return TCL_OK;
    }
    // Reading tag values needs the slot's index, names and game file.
    Tcl_SetResult(interp, const_cast<char*>("ko_brix tags: reading games is not available yet"),
                  TCL_STATIC);
    return TCL_ERROR;
}

}  // namespace

long long availableMemoryMegabytes()
{
    FILE* file = openUtf8File("/proc/meminfo", "rb");
    if (file == nullptr) return -1;
    long long result = -1;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        unsigned long long kilobytes = 0;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
            result = (long long)(kilobytes >> 10);
            break;
        }
    }
    fileClose(file);
    return result;
}

int cmdBrix(ClientData, Tcl_Interp* interp, int argc, const char* argv[])
{
    if (argc == 2 && std::strcmp(argv[1], "memoire") == 0) {
        char text[32];
        std::snprintf(text, sizeof text, "%lld", availableMemoryMegabytes());
        Tcl_SetResult(interp, text, TCL_VOLATILE);
        return TCL_OK;
    }
    if (argc == 3 && std::strcmp(argv[1], "sha256") == 0) return brixSha256(interp, argv[2]);
    if (argc >= 6 && std::strcmp(argv[1], "tags") == 0) return brixTags(interp, argc, argv);
    return usageError(interp, kBrixUsage);
}

int cmdStrIsPrefix(ClientData, Tcl_Interp* interp, int argc, const char* argv[])
{
    if (argc != 3) return usageError(interp, "Usage: strIsPrefix <shortStr> <longStr>");
    Tcl_SetResult(interp, const_cast<char*>(stringIsPrefix(argv[1], argv[2]) ? "1" : "0"),
                  TCL_STATIC);
    return TCL_OK;
}

int cmdStrPrefixLen(ClientData, Tcl_Interp* interp, int argc, const char* argv[])
{
    if (argc != 3) return usageError(interp, "Usage: strPrefixLen <str> <str>");
    return resultFromUnsigned(interp, std::uint32_t(commonPrefixLength(argv[1], argv[2])));
}
