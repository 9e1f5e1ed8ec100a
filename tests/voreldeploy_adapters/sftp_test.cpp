// The SFTP client against OpenSSH's own sftp-server, run locally over the
// same pipes ssh would give it, and the transport's account of programs
// that fail, lie or fall silent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "../support/run_cli.hpp"
#include "voreldeploy_adapters/sftp.hpp"

namespace voreldeploy_adapters::sftp {
namespace {

namespace fs = std::filesystem;
using vorel_test::ScratchDir;
using vorel_test::slurp;

// Path of OpenSSH's sftp-server binary. Every client here spawns it directly as the transport's
// program, so the client speaks SFTP over the server's standard input and output with no ssh
// session in between.
constexpr const char* kServer = "/usr/lib/openssh/sftp-server";

// Spawns the server with a 30-second timeout and runs the client's start handshake. Failures are
// recorded with EXPECT, because gtest's ASSERT macros can only be used in functions that return
// void.
Client started() {
    auto transport = Transport::spawn({kServer}, std::chrono::seconds(30));
    EXPECT_TRUE(transport) << transport.error().text;
    auto client = Client::start(std::move(*transport));
    EXPECT_TRUE(client) << client.error().text;
    return std::move(*client);
}

// Deterministic test bytes. For example, i = 0, 1, 2 give 0, 131 and 262 % 251 = 11. The (i >> 12)
// term shifts the sequence every 4096 bytes, so a block delivered at the wrong offset would
// usually not match.
std::string pattern(std::size_t size) {
    std::string content(size, '\0');
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>((i * 131 + (i >> 12)) % 251);
    return content;
}

// Opens with kWrite plus the caller's flags and mode 0644, then feeds content through write_all's
// fill callback. It then fsyncs and closes, and returns the first error met along that chain.
Result<void> upload(Client& client, const std::string& path, const std::string& content, std::uint32_t flags) {
    auto handle = client.open(path, kWrite | flags, 0644);
    if (!handle) return std::unexpected(handle.error());
    std::size_t sent = 0;
    auto written = client.write_all(*handle, [&](std::span<std::uint8_t> buffer) {
        // Bounded by what is left, so the copy never reads past the string. Once content is
        // exhausted, and on the very first call for an empty string, the callback returns 0.
        const std::size_t n = std::min(buffer.size(), content.size() - sent);
        std::copy_n(content.data() + sent, n, buffer.data());
        sent += n;
        return n;
    });
    if (!written) return std::unexpected(written.error());
    if (auto synced = client.fsync(*handle); !synced) return synced;
    return client.close(*handle);
}

// Streams the file through read_all's sink into one string. limit caps the total bytes accepted,
// and the default UINT64_MAX leaves the read unbounded.
Result<std::string> download(Client& client, const std::string& path, std::uint64_t limit = UINT64_MAX) {
    auto handle = client.open(path, kRead, 0);
    if (!handle) return std::unexpected(handle.error());
    std::string out;
    auto read = client.read_all(
        *handle,
        [&](std::span<const std::uint8_t> bytes) {
            out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            return true;
        },
        limit);
    (void)client.close(*handle);
    if (!read) return std::unexpected(read.error());
    // read_all reports the byte count it delivered, which must equal what the sink appended.
    EXPECT_EQ(*read, out.size());
    return out;
}

TEST(SftpClient, OffersWhatADeploymentNeeds) {
    Client client = started();
    // The client learns these extension names from the server's reply to the start handshake.
    for (const char* extension : {"posix-rename@openssh.com", "fsync@openssh.com", "statvfs@openssh.com"}) {
        EXPECT_TRUE(client.offers(extension)) << extension;
    }
    // limits@openssh.com raised the request size above the protocol's 32 KiB.
    EXPECT_GT(client.chunk_size(), 32u * 1024);
    EXPECT_LE(client.chunk_size(), Client::kMaxChunk);
}

TEST(SftpClient, PipelinedTransfersKeepEveryByteInOrder) {
    ScratchDir dir;
    Client client = started();
    // Sizes around the request size and around the window of requests.
    const std::size_t chunk = client.chunk_size();
    // 0 and 1 are the degenerate files. chunk ± 1 straddles a single request. kWindow * chunk
    // exactly fills the pipelined window, and the +3 and 3 * kWindow * chunk + 5 sizes end in a
    // partial request after one or several window refills.
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, chunk + 1,
                                   Client::kWindow * chunk, Client::kWindow * chunk + 3, 3 * Client::kWindow * chunk + 5}) {
        const std::string path = (dir / ("file-" + std::to_string(size))).string();
        const std::string content = pattern(size);
        // The upload is checked against the disk with slurp, and the download is checked
        // separately. A fault in one direction therefore cannot be hidden by the other.
        ASSERT_TRUE(upload(client, path, content, kCreate | kTruncate)) << size;
        EXPECT_TRUE(slurp(path) == content) << "the uploaded file differs, size " << size;
        auto back = download(client, path);
        ASSERT_TRUE(back) << back.error().text;
        EXPECT_TRUE(*back == content) << "the downloaded bytes differ, size " << size;
    }
}

TEST(SftpClient, ReplacesAtomicallyAndCreatesExclusively) {
    ScratchDir dir;
    Client client = started();
    const std::string active = (dir / "ACTIVE").string();
    const std::string temp = (dir / ".ACTIVE.tmp").string();
    // Both files are made with kExclusive, so rename_replacing below must overwrite an existing
    // target rather than create a new name.
    ASSERT_TRUE(upload(client, active, "old", kCreate | kExclusive));
    ASSERT_TRUE(upload(client, temp, "new", kCreate | kExclusive));
    ASSERT_TRUE(client.rename_replacing(temp, active));
    EXPECT_EQ(slurp(active), "new");
    EXPECT_FALSE(fs::exists(temp));

    // An exclusive create refuses any name in use, a link included (which
    // is therefore never followed).
    fs::create_symlink(dir / "elsewhere", dir / "link");
    auto refused = client.open((dir / "link").string(), kWrite | kCreate | kExclusive, 0644);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().refused(Status::Failure)) << refused.error().text;
    EXPECT_FALSE(fs::exists(dir / "elsewhere"));

    auto link = client.lstat((dir / "link").string());
    // lstat yields a nested result: the outer one fails only on error, and the inner one is empty
    // when the path does not exist, as the "none" case shows.
    ASSERT_TRUE(link && *link);
    EXPECT_TRUE((*link)->is_link());
    auto file = client.lstat(active);
    ASSERT_TRUE(file && *file);
    EXPECT_TRUE((*file)->is_regular());
    // 3 is the length of "new", the content renamed into ACTIVE.
    EXPECT_EQ((*file)->size, 3u);
    auto none = client.lstat((dir / "none").string());
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(SftpClient, RefusalsCarryTheirStatusAndReadsAreBounded) {
    ScratchDir dir;
    Client client = started();
    auto missing = client.open((dir / "none").string(), kRead, 0);
    ASSERT_FALSE(missing);
    // The error text carries the server's message followed by its numeric status.
    EXPECT_EQ(missing.error().text, "No such file or directory (sftp status 2)");
    // mkdir creates no missing parents, so "a/b" fails because "a" is absent.
    auto nested = client.mkdir((dir / "a" / "b").string(), 0755);
    ASSERT_FALSE(nested);
    EXPECT_EQ(nested.error().text, "No such file or directory (sftp status 2)");

    const std::string path = (dir / "big").string();
    ASSERT_TRUE(upload(client, path, pattern(3 * client.chunk_size()), kCreate));
    // A 4096-byte cap on a file of 3 * chunk_size bytes (chunk_size is above 32 KiB) stops
    // read_all with Kind::Aborted.
    auto bounded = download(client, path, 4096);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error().kind, Error::Kind::Aborted);
    // The session is still in step after a stopped transfer.
    auto small = download(client, path, UINT64_MAX);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), 3 * client.chunk_size());
}

TEST(SftpTransport, AProgramThatFailsIsExplainedInItsOwnWords) {
    // Uses a 2-second timeout and returns "started" or the error text from whichever stage failed:
    // spawn or handshake.
    const auto start = [](std::vector<std::string> argv) -> std::string {
        auto transport = Transport::spawn(argv, std::chrono::seconds(2));
        if (!transport) return transport.error().text;
        auto client = Client::start(std::move(*transport));
        return client ? "started" : client.error().text;
    };
    // A spawn failure reports the OS error text and its number.
    EXPECT_EQ(start({"/nonexistent/ssh"}), "cannot start /nonexistent/ssh: No such file or directory (os error 2)");
    // ssh refuses an option and says so on standard error.
    EXPECT_EQ(start({"ssh", "-o", "NoSuchOption=yes", "localhost"}),
              "command-line: line 0: Bad configuration option: nosuchoption");
    // A program that ends without a word.
    EXPECT_EQ(start({"true"}), "the program ended with status 0");
    // Text that is not the protocol (from a program that keeps talking).
    EXPECT_EQ(start({"yes", "this is not SFTP"}), "the SFTP server sent a malformed reply");
    // A program that never answers is given up on, not waited for.
    EXPECT_EQ(start({"sleep", "30"}), "no answer in 2 s");
}

}  // namespace
}  // namespace voreldeploy_adapters::sftp
