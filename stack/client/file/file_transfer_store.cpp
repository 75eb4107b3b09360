// Where a received file goes: its path, the partial file that is renamed
// when the file is complete, the gates of the file-transfer records and the
// error values of the transfer results.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/file/file_transfer.h"
#include "kalvor/tgt_file.h"

namespace {

// Error value of each result, in result order (0 unused).
constexpr std::array<i16, 21> kResultValues = {
    0,
    APP_ERRORVALUE_FILE_OPEN_FAILED,
    APP_ERRORVALUE_FILE_CLOSE_FAILED,
    APP_ERRORVALUE_FILE_NOT_READY,
    APP_ERRORVALUE_SECTION_NOT_READY,
    APP_ERRORVALUE_FILETRANSFER_INTERUPTTED,
    APP_ERRORVALUE_SECTIONTRANSFER_INTERUPTTED,
    APP_ERRORVALUE_FILE_NAME_UNEXPECTED,
    APP_ERRORVALUE_SECTION_NAME_UNEXPECTED,
    APP_ERRORVALUE_FILE_CHECKSUM_FAILED,
    APP_ERRORVALUE_SECTION_CHECKSUM_FAILED,
    APP_ERRORVALUE_INVALID_TYPEID,
    APP_ERRORVALUE_INVALID_COT,
    APP_ERRORVALUE_INVALID_COMMONADDRESS,
    APP_ERRORVALUE_INVALID_IOA,
    APP_ERRORVALUE_FILE_WRITE_FAILED,
    APP_ERRORVALUE_FILETRANSFER_TIMEOUT,
    APP_ERRORVALUE_CLIENT_NOTCONNECTED,
    APP_ERRORVALUE_FILE_LENGTH_UNEXPECTED,
    APP_ERRORVALUE_SECTION_LENGTH_UNEXPECTED,
    APP_ERRORVALUE_INVALID_FRAMEFORMAT,
};

constexpr std::size_t kGateCount = 32;
std::array<ClientFileTransferGate, kGateCount> gGates;

// Builds the path into `path` (kFilePathSize octets).
bool PathOf(const ClientServerSettings &settings, u16 fileName, bool partial, char *path) {
    const std::size_t n = strnlen(settings.ai8FileDirectory, sizeof settings.ai8FileDirectory);
    // An empty directory would put the file at the filesystem root; an
    // unterminated one is not a directory name at all.
    if (n == 0 || n == sizeof settings.ai8FileDirectory) return false;
    const int written = std::snprintf(path, kFilePathSize, "%.*s//%u%s", static_cast<int>(n),
                                      settings.ai8FileDirectory, static_cast<unsigned>(fileName),
                                      partial ? kPartSuffix : "");
    return written > 0 && static_cast<std::size_t>(written) < kFilePathSize;
}

// Opens the partial file with `mode` into r.sFile; the path lives in `path`.
u32 OpenPart(const ClientServerSettings &settings, ClientFileTransfer &r, const char *mode, char *path) {
    if (!PathOf(settings, r.u16FileName, true, path)) return FILE_RESULT_OPEN_FAILED;
    r.sFile.psFile = nullptr;
    r.sFile.pcFilePath = path;
    r.sFile.pcMode = mode;
    i16 value = 0;
    const i16 code = TgtFileOpen(&r.sFile, &value);
    if (code != 0) {
        std::printf("\nFile Open Error: %d , %d", code, value);
        r.sFile.pcFilePath = nullptr;
        r.sFile.pcMode = nullptr;
        return FILE_RESULT_OPEN_FAILED;
    }
    return FILE_RESULT_NONE;
}

u32 ClosePart(ClientFileTransfer &r) {
    i16 value = 0;
    const i16 code = TgtFileClose(&r.sFile, &value);
    // The path buffer belongs to the caller's frame.
    r.sFile.pcFilePath = nullptr;
    r.sFile.pcMode = nullptr;
    if (code != 0) {
        std::printf("\nError File Cloase");
        std::printf("\nError Code:%d", code);
        std::printf("\nError Value:%d", value);
        return FILE_RESULT_CLOSE_FAILED;
    }
    return FILE_RESULT_NONE;
}

}  // namespace

i16 ClientFileResultValue(u32 result) {
    return result < kResultValues.size() ? kResultValues[result] : static_cast<i16>(APP_ERRORVALUE_FILETRANSFER_TIMEOUT);
}

ClientFileTransferGate &ClientFileTransferGateOf(const ClientFileTransfer *record) {
    // Neighbouring records (one per connection) land on different gates.
    const auto index = (reinterpret_cast<std::uintptr_t>(record) / sizeof(ClientFileTransfer)) % kGateCount;
    return gGates[index];
}

bool ClientFilePath(const ClientServerSettings &settings, u16 fileName, bool partial, char *path) {
    return PathOf(settings, fileName, partial, path);
}

u32 ClientFileCreatePart(const ClientServerSettings &settings, ClientFileTransfer &r) {
    char path[kFilePathSize];
    const u32 open = OpenPart(settings, r, "wb", path);
    if (open != FILE_RESULT_NONE) return open;
    return ClosePart(r);
}

u32 ClientFileAppendPart(const ClientServerSettings &settings, ClientFileTransfer &r, const u8 *data, u8 length) {
    char path[kFilePathSize];
    const u32 open = OpenPart(settings, r, "ab", path);
    if (open != FILE_RESULT_NONE) return open;
    u32 result = FILE_RESULT_NONE;
    if (length > 0) {
        TgtFileBuffer buffer{};
        buffer.pvBuffer = const_cast<u8 *>(data);
        buffer.u32ElementSize = 1;
        buffer.u32ElementCount = length;
        i16 value = 0;
        const i16 code = TgtFileWrite(&r.sFile, &buffer, &value);
        if (code != 0) {
            std::printf("\nError File Write");
            std::printf("\nError Code:%d", code);
            std::printf("\nError Value:%d", value);
            result = FILE_RESULT_WRITE_FAILED;
        }
    }
    const u32 close = ClosePart(r);
    return result != FILE_RESULT_NONE ? result : close;
}

u32 ClientFileCommitPart(const ClientServerSettings &settings, ClientFileTransfer &r) {
    char part[kFilePathSize];
    char target[kFilePathSize];
    if (!PathOf(settings, r.u16FileName, true, part) || !PathOf(settings, r.u16FileName, false, target))
        return FILE_RESULT_CLOSE_FAILED;
    i16 value = 0;
    if (TgtRenameFile(part, target, &value) != 0) return FILE_RESULT_CLOSE_FAILED;
    std::printf("\n Requested File Name:%u", static_cast<unsigned>(r.u16FileName));
    std::printf("\n Final File Name:%s", target);
    return FILE_RESULT_NONE;
}

void ClientFileDropPart(const ClientServerSettings &settings, ClientFileTransfer &r) {
    char part[kFilePathSize];
    if (!PathOf(settings, r.u16FileName, true, part)) return;
    TgtFileRecord file{};
    file.pcFilePath = part;
    i16 value = 0;
    TgtFileDelete(&file, &value);  // absent already: nothing to do
}
