/*
 * Exercises the updater from version comparison and signature checks to fetching an offer and
 * replacing an executable on disk. Keys and signatures come from the minisign command, which must
 * be installed, and manifests and packages are served by loopback servers inside the test process.
 * Their handlers capture the test's variables by reference, so a test changes what is served by
 * assigning to a variable between calls. Tests that need files work in a temporary home made and
 * removed around each of them.
 */
#include "platform/shell/updater.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/hashing.h"
#include "core/json.h"
#include "fakes/loopback_server.h"
#include "fakes/temp_home.h"

namespace fs = std::filesystem;
using namespace platform::shell::updater;

namespace {

// A file that cannot be opened reads as an empty string, so a failed minisign run also shows later
// as a key or signature that does not verify.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// bytes are on hand for a command started right after.
void write_file(const fs::path& path, std::string_view data) { std::ofstream(path, std::ios::binary) << data; }

// A key pair and signatures made by Debian's minisign, as a release machine makes them.
struct MinisignKey {
  fs::path dir;
  std::string pubkey;  // base64 of the public key file, as the configuration holds it

  explicit MinisignKey(const fs::path& folder) : dir(folder) {
    fs::create_directories(dir);
    const auto command =
        "minisign -G -W -f -p " + (dir / "key.pub").string() + " -s " + (dir / "key.sec").string() + " >/dev/null 2>&1";
    // EXPECT and not ASSERT: a fatal assertion returns from the function, which a constructor does
    // not allow. sign() has the same limit because it returns a string.
    EXPECT_EQ(std::system(command.c_str()), 0) << "minisign is needed (scripts/debian-packages.txt)";
    pubkey = core::hashing::base64_encode(read_file(dir / "key.pub"));
  }

  // `legacy`: the plain algorithm (-l) instead of the prehashed default.
  std::string sign(std::string_view data, bool legacy = false) const {
    // Each call overwrites the same package file and the signature beside it, so a caller keeps
    // the returned text and not the file.
    const auto file = dir / "package";
    write_file(file, data);
    const auto command = "minisign -S -W " + std::string(legacy ? "-l " : "") + "-s " + (dir / "key.sec").string() +
                         " -m " + file.string() + " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return core::hashing::base64_encode(read_file(dir / "package.minisig"));
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override { root_ = fakes::make_temp_home("pvln-updater", {}); }
  void TearDown() override { fakes::remove_temp_home(root_); }

  fs::path root_;
};

// Builds a release manifest whose only platform entry is the one for platform_key(), so check()
// finds a package on whatever platform the tests run.
core::Json manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return {{"version", version},
          {"notes", "Faster start"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{std::string(platform_key()), {{"url", url}, {"signature", signature}}}}}};
}

}  // namespace

TEST(UpdaterVersions, ComparesNumericallyPartByPart) {
  struct Row {
    const char* a;
    const char* b;
    int expected;
  };
  // The expected value is the sign of the comparison. "1.10.0" is above "1.9.3" because 10 is
  // above 9 as a number, though not as text. "v2.0.0" equals "2.0": the leading v is dropped and
  // absent parts count as zero. A suffix such as "-beta.1" does not take part.
  for (const Row& row : {Row{"1.10.0", "1.9.3", 1}, Row{"v2.0.0", "2.0", 0}, Row{"0.4.1", "0.4.2", -1},
                         Row{"1.2.3-beta.1", "1.2.3", 0}, Row{"3", "2.99.99", 1}})
    EXPECT_EQ(compare_versions(row.a, row.b), row.expected) << row.a << " vs " << row.b;
}

TEST_F(UpdaterTest, GoodSignatureInstallsAndFlippedByteIsRefused) {
  const MinisignKey key(root_ / "key");
  const std::string package = "#!/bin/sh\necho new parvolen log\n";
  const Settings settings{{}, key.pubkey};

  // Both minisign algorithms must be accepted, and each must notice a single changed bit.
  for (bool legacy : {false, true}) {
    const auto signature = key.sign(package, legacy);
    EXPECT_TRUE(verify_signature(key.pubkey, signature, package).has_value()) << "legacy " << legacy;
    std::string flipped = package;
    // Turns the "b" of "/bin" into "c". The length stays the same, so the signature alone can tell
    // the two apart.
    flipped[3] ^= 0x01;
    EXPECT_FALSE(verify_signature(key.pubkey, signature, flipped).has_value()) << "legacy " << legacy;
  }

  const auto signature = key.sign(package);
  // The handler reads this variable at each request, so the change further down alters the next
  // download without a new server.
  std::string served = package;
  fakes::LoopbackServer host([&](httplib::Server& s) {
    s.Get("/parvolen-log", [&](const httplib::Request&, httplib::Response& res) {
      res.set_content(served, "application/octet-stream");
    });
  });
  const Offer offer{"9.0.0", "0.1.0", std::nullopt, std::nullopt, host.url("/parvolen-log"), signature};
  const auto target = root_ / "parvolen-log";
  write_file(target, "old executable");

  std::vector<Progress::Kind> kinds;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> length;
  auto result = download_and_install(offer, settings, target, [&](const Progress& p) {
    // Kinds are kept in order, chunk lengths are added up over all events, and the announced
    // length is taken from the started event alone. The sum must match the package size, so a
    // chunk reported twice or left out is noticed.
    kinds.push_back(p.kind);
    received += p.chunk_length;
    if (p.kind == Progress::Kind::started) length = p.content_length;
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(target), package);
  // write_file creates the target without an execute bit, so the bit found here comes from the
  // installation.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  EXPECT_EQ(kinds.front(), Progress::Kind::started);
  EXPECT_EQ(kinds.back(), Progress::Kind::finished);
  EXPECT_EQ(length, package.size());
  EXPECT_EQ(received, package.size());

  // The same signature over a package with one byte changed: nothing is installed.
  write_file(target, "old executable");
  // Turns the "n" of "/bin" into "N" while the offer keeps the signature of the unchanged package.
  served[5] ^= 0x20;
  result = download_and_install(offer, settings, target, [](const Progress&) {});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("Signature verification failed"), std::string::npos) << result.error();
  EXPECT_EQ(read_file(target), "old executable");
  // The two entries are the key folder and the target. A third would be a download left behind by
  // the refused installation.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 2) << "no staged file is left";
}

TEST_F(UpdaterTest, PackageOfAnotherKeyIsRefused) {
  const MinisignKey trusted(root_ / "trusted");
  const MinisignKey other(root_ / "other");
  const std::string package = "other build";
  // The signature is good for this package, but another key made it. The error must name the key
  // and not just report a failed check.
  auto result = verify_signature(trusted.pubkey, other.sign(package), package);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("different key"), std::string::npos) << result.error();
  EXPECT_FALSE(verify_signature(trusted.pubkey, "bm90IGEgc2lnbmF0dXJl", package).has_value());
}

TEST_F(UpdaterTest, FirstEndpointDownTriesTheSecondAndSameVersionOffersNothing) {
  std::string version = "2.1.0";
  // Counts the requests that get through to the last endpoint in the list.
  int asked = 0;
  fakes::LoopbackServer second([&](httplib::Server& s) {
    s.Get("/latest.json", [&](const httplib::Request&, httplib::Response& res) {
      ++asked;
      // The address and signature are placeholders, since this test reads the offer and never
      // downloads it.
      res.set_content(manifest(version, "http://127.0.0.1:1/p", "c2ln").dump(), "application/json");
    });
  });
  fakes::LoopbackServer failing([](httplib::Server& s) {
    s.Get("/latest.json", [](const httplib::Request&, httplib::Response& res) { res.status = 503; });
  });
  // Port 1 on the loopback refuses connections at once.
  const Settings settings{{"http://127.0.0.1:1/latest.json", failing.url("/latest.json"), second.url("/latest.json")},
                          ""};

  // The first endpoint refuses the connection and the next answers 503, so the offer can only come
  // from the last one.
  auto offer = check(settings, "2.0.3");
  ASSERT_TRUE(offer.has_value()) << offer.error();
  // There are two levels: the outer result tells whether a manifest was obtained, the inner
  // optional whether it offers a newer version.
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "2.1.0");
  EXPECT_EQ((*offer)->current_version, "2.0.3");
  EXPECT_EQ((*offer)->body, "Faster start");
  EXPECT_EQ((*offer)->date, "2026-12-01T10:00:00Z");

  offer = check(settings, "2.1.0");
  ASSERT_TRUE(offer.has_value()) << offer.error();
  // An equal version is a successful check without an offer, not an error.
  EXPECT_FALSE(offer->has_value());
  // One request for each of the two checks: the endpoints before it failed both times, and it was
  // not asked twice in one check.
  EXPECT_EQ(asked, 2);

  // With no endpoint left to try, the result must be an error, so that being offline is not taken
  // for being up to date.
  auto none = check(Settings{{"http://127.0.0.1:1/latest.json"}, ""}, "2.0.0");
  ASSERT_FALSE(none.has_value());
  EXPECT_NE(none.error().find("Could not fetch a valid release JSON"), std::string::npos) << none.error();
}

TEST(UpdaterSettings, EndpointsComeFromTheVariableAndTheKeyStaysCompiled) {
  const auto compiled = compiled_settings();
  ASSERT_EQ(compiled.endpoints.size(), 2u);
  EXPECT_TRUE(compiled.endpoints[0].ends_with("/latest.json"));
  EXPECT_TRUE(compiled.endpoints[1].ends_with("/releases/latest/download/latest.json"));
  EXPECT_EQ(compiled.pubkey.size(), 152u);

  // Spaces around the commas are dropped. The key stays the compiled one, so changing the
  // endpoints does not change whose packages are accepted.
  const auto overridden = settings_with_endpoints(" http://127.0.0.1:9/a.json ,http://127.0.0.1:9/b.json");
  EXPECT_EQ(overridden.endpoints, (std::vector<std::string>{"http://127.0.0.1:9/a.json", "http://127.0.0.1:9/b.json"}));
  EXPECT_EQ(overridden.pubkey, compiled.pubkey);
}
