// pcap writing and tshark runs for frame checks.
#include "support/tshark_check.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace kalvor_test {

namespace {

// The client port and both initial sequence numbers are fixed, so every capture has the same
// connection and only the server port and the segments vary.
constexpr uint16_t kClientPort = 40000;
constexpr uint32_t kClientIsn = 1000;
constexpr uint32_t kServerIsn = 5000;

// Writes the high octet first. Put32 builds on it, so 0x7F000001 comes out as 7F 00 00 01.
void Put16(std::vector<uint8_t> &b, uint16_t v) {  // network order
    b.push_back(static_cast<uint8_t>(v >> 8));
    b.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t> &b, uint32_t v) {
    Put16(b, static_cast<uint16_t>(v >> 16));
    Put16(b, static_cast<uint16_t>(v));
}
// The little-endian writers are used only for the pcap file and record headers, which this file
// writes with a little-endian magic.
void PutLe32(std::vector<uint8_t> &b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutLe16(std::vector<uint8_t> &b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

// Computes the Internet ones'-complement checksum over 16-bit big-endian words. An odd trailing
// octet counts as the high half of a word, so {0xAB} adds 0xAB00. Carries are folded back in until
// the sum fits 16 bits. `sum` lets a caller pass in a partial sum first, such as a pseudo-header.
uint16_t Checksum(const uint8_t *p, std::size_t n, uint32_t sum = 0) {
    for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
    if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// One Ethernet/IPv4/TCP packet on 127.0.0.1.
std::vector<uint8_t> Packet(uint16_t srcPort, uint16_t dstPort, uint32_t seq, uint32_t ack, uint8_t flags,
                            const std::vector<uint8_t> &payload, uint16_t ipId) {
    std::vector<uint8_t> p;
    const uint8_t mac[6] = {0, 0, 0, 0, 0, 0};
    p.insert(p.end(), mac, mac + 6);
    p.insert(p.end(), mac, mac + 6);
    Put16(p, 0x0800);

    // Remembers where the IPv4 header starts, so the checksum can be written into it after the
    // header is built.
    const std::size_t ip = p.size();
    p.push_back(0x45);
    p.push_back(0);
    Put16(p, static_cast<uint16_t>(20 + 20 + payload.size()));
    Put16(p, ipId);
    Put16(p, 0x4000);  // don't fragment
    p.push_back(64);
    p.push_back(6);  // TCP
    // The checksum field stays zero while the header checksum is computed, then is patched at
    // header offsets 10 and 11.
    Put16(p, 0);
    Put32(p, 0x7F000001);
    Put32(p, 0x7F000001);
    const uint16_t ipSum = Checksum(p.data() + ip, 20);
    p[ip + 10] = static_cast<uint8_t>(ipSum >> 8);
    p[ip + 11] = static_cast<uint8_t>(ipSum);

    const std::size_t tcp = p.size();
    Put16(p, srcPort);
    Put16(p, dstPort);
    Put32(p, seq);
    Put32(p, ack);
    // A data offset of 5 words means no TCP options, so the payload follows right after the
    // 20-octet header.
    p.push_back(0x50);  // 20-octet header
    p.push_back(flags);
    Put16(p, 65535);
    // Both the checksum, patched later at offsets 16 and 17, and the urgent pointer start as zero.
    Put16(p, 0);
    Put16(p, 0);
    p.insert(p.end(), payload.begin(), payload.end());

    // The TCP checksum also covers a 12-octet pseudo-header: source and destination address, a
    // zero octet, protocol 6 and the TCP length (header plus payload). Its sum is computed here
    // and passed into Checksum as the starting value.
    std::vector<uint8_t> pseudo;
    Put32(pseudo, 0x7F000001);
    Put32(pseudo, 0x7F000001);
    pseudo.push_back(0);
    pseudo.push_back(6);
    Put16(pseudo, static_cast<uint16_t>(p.size() - tcp));
    uint32_t sum = 0;
    // The pseudo-header always has an even length, so this loop never reads past its end.
    for (std::size_t i = 0; i < pseudo.size(); i += 2) sum += static_cast<uint32_t>(pseudo[i] << 8 | pseudo[i + 1]);
    const uint16_t tcpSum = Checksum(p.data() + tcp, p.size() - tcp, sum);
    p[tcp + 16] = static_cast<uint8_t>(tcpSum >> 8);
    p[tcp + 17] = static_cast<uint8_t>(tcpSum);
    return p;
}

// Runs a program with arguments, its output collected; no shell is involved.
bool Run(const std::vector<std::string> &args, std::string *output, int *status) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // In the child, stdout goes into the pipe and stderr is discarded, so only the program's
        // standard output reaches `output`.
        dup2(fds[1], STDOUT_FILENO);
        const int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, STDERR_FILENO);
        close(fds[0]);
        close(fds[1]);
        std::vector<char *> argv;
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only if execvp fails. Exit status 127 then tells the parent the program could
        // not be started, for example when tshark is not installed.
        _exit(127);
    }
    close(fds[1]);
    char buffer[4096];
    ssize_t n;
    // Reads until end of file, which comes once the child and every copy of the write end are
    // closed. A read interrupted by a signal is retried rather than ending the loop.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0) output->append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int st = 0;
    // Waits for the child, retrying on EINTR. A child ended by a signal rather than an exit is
    // reported as status -1.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return true;
}

// Keeps empty fields. "a;;b" gives {"a", "", "b"}, a trailing separator gives a trailing empty
// part, and an empty string gives one empty part.
std::vector<std::string> Split(const std::string &s, char c) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = s.find(c, start);
        parts.push_back(s.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::vector<std::string> DecodeArgs(const std::string &pcapPath, uint16_t serverPort) {
    // "-d" makes tshark decode the server port as IEC 60870-5-104 whatever its number. "-n" turns
    // off name resolution.
    return {"tshark", "-n", "-r", pcapPath, "-d", "tcp.port==" + std::to_string(serverPort) + ",iec60870_104"};
}

}  // namespace

bool TsharkAvailable() {
    std::string out;
    int status = -1;
    return Run({"tshark", "--version"}, &out, &status) && status == 0;
}

TsharkTempDir::TsharkTempDir() {
    const char *base = std::getenv("TMPDIR");
    // mkdtemp needs the pattern to end in six X characters. An unset or empty TMPDIR falls back to
    // /tmp.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kalvor-tshark-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    // mkdtemp rewrites the X characters in place, so it needs this writable copy. On failure path_
    // stays empty, which callers check through Path().
    if (mkdtemp(buf.data()) != nullptr) path_ = buf.data();
}

TsharkTempDir::~TsharkTempDir() {
    if (path_.empty()) return;
    // FTW_DEPTH visits a directory's contents before the directory itself, so every file is
    // removed before its folder. FTW_PHYS removes symbolic links rather than following them. The
    // walk keeps at most 8 descriptors open.
    nftw(
        path_.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 8,
        FTW_DEPTH | FTW_PHYS);
}

bool WriteIec104Pcap(const std::string &path, const std::vector<TsharkSegment> &segments, uint16_t serverPort,
                     std::string *error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        if (error) *error = "cannot create " + path;
        return false;
    }
    std::vector<uint8_t> file;
    // The header is version 2.4 with zero time zone and accuracy, a 65535-octet snapshot length
    // and link type 1.
    PutLe32(file, 0xA1B2C3D4);  // classic pcap, microseconds
    PutLe16(file, 2);
    PutLe16(file, 4);
    PutLe32(file, 0);
    PutLe32(file, 0);
    PutLe32(file, 65535);
    PutLe32(file, 1);  // Ethernet

    uint32_t micro = 0;
    uint16_t ipId = 1;
    // Each record is stamped 1000 microseconds after the one before it, on top of a fixed base in
    // seconds. The captured length and the original length are the same because nothing is
    // truncated.
    auto add = [&](const std::vector<uint8_t> &packet) {
        micro += 1000;
        PutLe32(file, 1700000000u + micro / 1000000u);
        PutLe32(file, micro % 1000000u);
        PutLe32(file, static_cast<uint32_t>(packet.size()));
        PutLe32(file, static_cast<uint32_t>(packet.size()));
        file.insert(file.end(), packet.begin(), packet.end());
    };
    constexpr uint8_t kSyn = 0x02, kAck = 0x10, kPshAck = 0x18;
    uint32_t clientSeq = kClientIsn, serverSeq = kServerIsn;
    // These three packets form the handshake. Each SYN uses up one sequence number, so both sides
    // start their data at ISN + 1: client 1001, server 5001.
    add(Packet(kClientPort, serverPort, clientSeq, 0, kSyn, {}, ipId++));
    add(Packet(serverPort, kClientPort, serverSeq, clientSeq + 1, kSyn | kAck, {}, ipId++));
    ++clientSeq;
    ++serverSeq;
    add(Packet(kClientPort, serverPort, clientSeq, serverSeq, kAck, {}, ipId++));
    // Each segment advances only its sender's sequence number, by its octet count, and carries the
    // other side's current number as its acknowledgement.
    for (const TsharkSegment &s : segments) {
        if (s.fromServer) {
            add(Packet(serverPort, kClientPort, serverSeq, clientSeq, kPshAck, s.octets, ipId++));
            serverSeq += static_cast<uint32_t>(s.octets.size());
        } else {
            add(Packet(kClientPort, serverPort, clientSeq, serverSeq, kPshAck, s.octets, ipId++));
            clientSeq += static_cast<uint32_t>(s.octets.size());
        }
    }
    out.write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    if (!out) {
        if (error) *error = "cannot write " + path;
        return false;
    }
    return true;
}

TsharkRows TsharkFields(const std::string &pcapPath, uint16_t serverPort, const std::vector<std::string> &fields,
                        const std::string &displayFilter) {
    TsharkRows result;
    std::vector<std::string> args = DecodeArgs(pcapPath, serverPort);
    args.insert(args.end(), {"-Y", displayFilter, "-T", "fields", "-E", "separator=;", "-E", "aggregator=|"});
    for (const std::string &f : fields) args.insert(args.end(), {"-e", f});
    std::string out;
    int status = -1;
    // If Run itself fails, status is still -1 and that value appears in the message.
    if (!Run(args, &out, &status) || status != 0) {
        result.error = "tshark failed (status " + std::to_string(status) + ")";
        return result;
    }
    // tshark ends every row with a newline, so the empty last part from Split is skipped. A row's
    // cells follow the order of `fields`.
    for (const std::string &line : Split(out, '\n')) {
        if (line.empty()) continue;
        result.rows.push_back(Split(line, ';'));
    }
    result.ok = true;
    return result;
}

int TsharkProblemCount(const std::string &pcapPath, uint16_t serverPort, std::string *error) {
    std::vector<std::string> args = DecodeArgs(pcapPath, serverPort);
    // tshark prints one frame number per line for every frame it marks malformed or reports with
    // an expert message of warning severity or higher, so counting the lines counts those frames.
    args.insert(args.end(), {"-Y", "_ws.malformed || _ws.expert.severity >= \"Warning\"", "-T", "fields", "-e",
                             "frame.number"});
    std::string out;
    int status = -1;
    if (!Run(args, &out, &status) || status != 0) {
        if (error) *error = "tshark failed (status " + std::to_string(status) + ")";
        return -1;
    }
    int count = 0;
    for (const std::string &line : Split(out, '\n'))
        if (!line.empty()) ++count;
    return count;
}

TsharkRows TsharkDecode(const std::vector<TsharkSegment> &segments, uint16_t serverPort,
                        const std::vector<std::string> &fields, const std::string &displayFilter) {
    // The directory and the capture inside it last only until this function returns. TsharkFields
    // has read the file by then.
    TsharkTempDir dir;
    TsharkRows result;
    if (dir.Path().empty()) {
        result.error = "no temporary directory";
        return result;
    }
    const std::string pcap = dir.File("frames.pcap");
    if (!WriteIec104Pcap(pcap, segments, serverPort, &result.error)) return result;
    return TsharkFields(pcap, serverPort, fields, displayFilter);
}

std::vector<std::string> TsharkSplit(const std::string &cell, char aggregator) {
    // Without this check, Split would turn an empty cell into one empty part.
    if (cell.empty()) return {};
    return Split(cell, aggregator);
}

std::vector<uint8_t> TsharkIFrame(const std::vector<uint8_t> &asdu, uint16_t sendSequence, uint16_t receiveSequence) {
    std::vector<uint8_t> f(6 + asdu.size());
    f[0] = 0x68;
    f[1] = static_cast<uint8_t>(asdu.size() + 4);
    f[2] = static_cast<uint8_t>(sendSequence << 1);
    f[3] = static_cast<uint8_t>(sendSequence >> 7);
    f[4] = static_cast<uint8_t>(receiveSequence << 1);
    f[5] = static_cast<uint8_t>(receiveSequence >> 7);
    for (std::size_t i = 0; i < asdu.size(); ++i) f[6 + i] = asdu[i];
    return f;
}

}  // namespace kalvor_test
