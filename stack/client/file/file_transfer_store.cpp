// Where a received file goes: its path, the transfer's own file that is
// renamed to it when the file is whole, the gates of the file-transfer
// records and the error values of the transfer results.
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "client/file/file_transfer.h"
#include "kalvor/kalvor_errors.h"
#include "kalvor/tgt_file.h"
#include "platform/file/unique_file.h"

namespace {

// Error value of each result, in result order (0 unused).
constexpr std::array<i16, 23> kResultValues = {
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
    APP_ERRORVALUE_COMMAND_REFUSED,
    APP_ERRORVALUE_NO_MEMORY,
};

constexpr std::size_t kGateCount = 32;
std::array<ClientFileTransferGate, kGateCount> gGates;

// Builds the path into `path` (kFilePathSize octets).
bool PathOf(const ClientServerSettings &settings, u16 fileName, char *path) {
    const std::size_t n = strnlen(settings.ai8FileDirectory, sizeof settings.ai8FileDirectory);
    // An empty directory would put the file at the filesystem root; an
    // unterminated one is not a directory name at all.
    if (n == 0 || n == sizeof settings.ai8FileDirectory) return false;
    const int written = std::snprintf(path, kFilePathSize, "%.*s//%u", static_cast<int>(n),
                                      settings.ai8FileDirectory, static_cast<unsigned>(fileName));
    return written > 0 && static_cast<std::size_t>(written) < kFilePathSize;
}

constexpr const char *kPartInfix = ".part.";
// The final name, the infix and the random tail fit the record's name.
static_assert(kFilePathSize - 1 + 6 + tgt::file::kUniqueTailLength + 1 <= sizeof ClientFileTransfer::ai8PartPath);

void Report(const char *what, i16 code, i16 value) {
    std::printf("\n%s", what);
    std::printf("\nError Code:%d", code);
    std::printf("\nError Value:%d", value);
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

bool ClientFilePath(const ClientServerSettings &settings, u16 fileName, char *path) {
    return PathOf(settings, fileName, path);
}

u32 ClientFileCreatePart(const ClientServerSettings &settings, ClientFileTransfer &r) {
    ClientFileDropPart(r);
    char stem[kFilePathSize + 8];
    if (!PathOf(settings, r.u16FileName, stem)) return FILE_RESULT_OPEN_FAILED;
    std::strcat(stem, kPartInfix);
    i16 value = 0;
    const i16 code = tgt::file::CreateUnique(stem, r.ai8PartPath, sizeof r.ai8PartPath, &r.sFile, &value);
    if (code != 0) {
        std::printf("\nFile Open Error: %d , %d", code, value);
        r.ai8PartPath[0] = '\0';
        return value == ENOMEM || code == EC_MEMORY ? FILE_RESULT_NO_MEMORY : FILE_RESULT_OPEN_FAILED;
    }
    r.sFile.pcFilePath = r.ai8PartPath;
    r.sFile.pcMode = "w+b";
    return FILE_RESULT_NONE;
}

u32 ClientFileAppendPart(ClientFileTransfer &r, const u8 *data, u8 length) {
    if (!r.sFile.psFile) return FILE_RESULT_WRITE_FAILED;
    if (length == 0) return FILE_RESULT_NONE;
    TgtFileBuffer buffer{};
    buffer.pvBuffer = const_cast<u8 *>(data);
    buffer.u32ElementSize = 1;
    buffer.u32ElementCount = length;
    i16 value = 0;
    const i16 code = TgtFileWrite(&r.sFile, &buffer, &value);
    if (code != 0) {
        Report("Error File Write", code, value);
        return FILE_RESULT_WRITE_FAILED;
    }
    return FILE_RESULT_NONE;
}

u32 ClientFileSumPart(ClientFileTransfer &r, u32 from, u32 *octets, u8 *sum) {
    *octets = 0;
    *sum = 0;
    if (!r.sFile.psFile) return FILE_RESULT_WRITE_FAILED;
    u64 held = 0;
    i16 value = 0;
    const i16 code = tgt::file::SumFrom(&r.sFile, from, &held, sum, &value);
    if (code != 0) {
        Report("Error File Read Back", code, value);
        return FILE_RESULT_WRITE_FAILED;
    }
    // Past what LOF can say: never the announced length.
    *octets = held > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<u32>(held);
    return FILE_RESULT_NONE;
}

u32 ClientFileCommitPart(const ClientServerSettings &settings, ClientFileTransfer &r) {
    char target[kFilePathSize];
    if (!r.sFile.psFile || !PathOf(settings, r.u16FileName, target)) {
        ClientFileDropPart(r);
        return FILE_RESULT_CLOSE_FAILED;
    }
    i16 value = 0;
    i16 code = tgt::file::SyncToDisk(&r.sFile, &value);
    if (code != 0) Report("Error File Sync", code, value);
    if (code == 0) {
        code = TgtFileClose(&r.sFile, &value);
        if (code != 0) Report("Error File Cloase", code, value);
    }
    // The name replaces whatever was there, a link included, without
    // following it.
    if (code == 0) code = TgtRenameFile(r.ai8PartPath, target, &value);
    if (code != 0) {
        ClientFileDropPart(r);
        return FILE_RESULT_CLOSE_FAILED;
    }
    r.sFile.pcFilePath = nullptr;
    r.sFile.pcMode = nullptr;
    r.ai8PartPath[0] = '\0';
    std::printf("\n Requested File Name:%u", static_cast<unsigned>(r.u16FileName));
    std::printf("\n Final File Name:%s", target);
    return FILE_RESULT_NONE;
}

void ClientFileDropPart(ClientFileTransfer &r) {
    i16 value = 0;
    if (r.sFile.psFile) TgtFileClose(&r.sFile, &value);  // released whatever it reports
    if (r.ai8PartPath[0]) {
        TgtFileRecord file{};
        file.pcFilePath = r.ai8PartPath;
        TgtFileDelete(&file, &value);  // gone already: nothing to do
    }
    r.sFile.pcFilePath = nullptr;
    r.sFile.pcMode = nullptr;
    r.ai8PartPath[0] = '\0';
}
