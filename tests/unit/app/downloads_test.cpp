/*
 * Checks the pure decisions behind saving a file: what name it gets on disk, whether a download
 * may start, what the user is told and which folder receives it. The tests are mostly tables of
 * input and expected answer, and a loop streams the row's own values into the failure message so
 * that one bad row can be found. Admission is covered in layers: first the page and the address,
 * then who started the navigation, then the fetch site, and last a pinned back end. No test
 * downloads anything or touches a disk; the functions are called directly with plain values. The
 * zoom ladder, which shares no state with the rest, is checked here too.
 */
#include "src/lib/downloads.h"

#include <gtest/gtest.h>

#include "base/url.h"
#include "platform/download_names.h"
#include "platform/zoom_levels.h"

namespace ombrel {
namespace {

using platform::numbered_download_name;
using platform::safe_download_name;

// Both fields own their text, because some rows are built at run time (a stem plus ".pdf", the
// result of a lambda); a const char* into such a temporary would dangle once the table is built.
struct NameCase {
  std::string suggested;
  std::string want;
};

// The rows pin several steps that work together. Both "/" and "\" separate, and the last component
// that is not empty wins, so "dir/" gives "dir". Dots and spaces are trimmed at the ends. Control
// bytes, reserved characters and invalid UTF-8 become one "_" per byte, as "bad\xff\xfe.bin" gives
// "bad__.bin". A device name such as CON gets a leading "_" even with an extension, and what ends
// up empty becomes "download".
TEST(DownloadNames, SuggestedNamesBecomeOneSafeComponent) {
  // 300 bytes is past the limit in each row that uses it, so the cut must happen. With ".pdf" the
  // stem shrinks to 196 bytes, since 196 + 4 = 200 and the extension has to survive; without an
  // extension all 200 go to the stem.
  const std::string long_stem(300, 'a');
  const std::string hangul = "\xEB\xB3\xB4\xEA\xB3\xA0\xEC\x84\x9C";  // 보고서, 3 bytes each
  const NameCase cases[] = {
      {"report.pdf", "report.pdf"},
      {"../../x", "x"},
      {"..\\..\\windows\\x.exe", "x.exe"},
      {"/etc/passwd", "passwd"},
      {"dir/", "dir"},
      {"..", "download"},
      {".", "download"},
      {"", "download"},
      {"///", "download"},
      {".bashrc", "bashrc"},
      {"...hidden..", "hidden"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"a\nb\tc\x7f.txt", "a_b_c_.txt"},
      {"bad\xff\xfe.bin", "bad__.bin"},
      {"\xC0\xAF", "__"},                            // overlong "/" is no separator
      {"photo\xE2\x80\xAEgpj.exe", "photogpj.exe"},  // right-to-left override dropped
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"CON", "_CON"},
      {"con.txt", "_con.txt"},
      {"LPT9.tar.gz", "_LPT9.tar.gz"},
      {"COM0.txt", "COM0.txt"},
      {"console.txt", "console.txt"},
      {hangul + ".pdf", hangul + ".pdf"},
      {long_stem + ".pdf", std::string(196, 'a') + ".pdf"},
      {long_stem, std::string(200, 'a')},
      {"nul." + long_stem, "_nul." + std::string(195, 'a')},  // the prefix within the limit
      // Cut before a code point, never inside one: 66 * 3 = 198 bytes fit.
      {[&] {
         std::string s;
         // substr(0, 3) takes the first code point whole, so the input is 100 code points, or 300
         // bytes.
         for (int i = 0; i < 100; ++i) s += hangul.substr(0, 3);
         return s;
       }(),
       [&] {
         std::string s;
         // A 67th code point would end at byte 201, over the 200 that fit, so the result stops at
         // 198 and leaves two bytes unused.
         for (int i = 0; i < 66; ++i) s += hangul.substr(0, 3);
         return s;
       }()},
  };
  for (const auto& c : cases) {
    const std::string got = safe_download_name(c.suggested);
    EXPECT_EQ(got, c.want) << "suggested: " << c.suggested;
    // These three hold for any suggestion, whatever the row expects: the length is bounded, no
    // separator is left that could lead to another folder, and the name is not a dot file.
    EXPECT_LE(got.size(), platform::kMaxDownloadNameBytes);
    EXPECT_EQ(got.find_first_of("/\\"), std::string::npos);
    // front() needs a name that is not empty, which the "download" fallback provides for rows such
    // as "" and "///".
    EXPECT_NE(got.front(), '.');
  }
}

TEST(DownloadNames, NumberedVariantsKeepTheExtension) {
  // Number 0 means the first try and leaves the name as it is; counting starts to show at 1.
  EXPECT_EQ(numbered_download_name("report.pdf", 0), "report.pdf");
  EXPECT_EQ(numbered_download_name("report.pdf", 1), "report (1).pdf");
  EXPECT_EQ(numbered_download_name("report.pdf", 12), "report (12).pdf");
  // The number goes before the whole double extension ".tar.gz", yet in "v1.2.zip" only ".zip"
  // counts as one, so splitting at the first dot or always at the last would each break one of
  // these two rows.
  EXPECT_EQ(numbered_download_name("archive.tar.gz", 2), "archive (2).tar.gz");
  EXPECT_EQ(numbered_download_name("README", 1), "README (1)");
  EXPECT_EQ(numbered_download_name("v1.2.zip", 1), "v1.2 (1).zip");
}

TEST(ZoomLevels, StepsAlongTheLadderWithinBounds) {
  using platform::next_zoom_level;
  using platform::ZoomStep;
  EXPECT_DOUBLE_EQ(next_zoom_level(1.0, ZoomStep::In), 1.1);
  EXPECT_DOUBLE_EQ(next_zoom_level(1.0, ZoomStep::Out), 0.9);
  // A value a hair below the 1.1 rung has to count as that rung. Compared exactly, stepping in
  // from 1.0999999 would answer 1.1, and the user would see no change.
  EXPECT_DOUBLE_EQ(next_zoom_level(1.0999999, ZoomStep::In), 1.25);  // read back inexactly
  EXPECT_DOUBLE_EQ(next_zoom_level(1.3, ZoomStep::Out), 1.25);       // off the ladder
  // 1.3 lies between the rungs 1.25 and 1.5, so a step goes to the neighbour in its direction
  // instead of first snapping to the nearest rung and then moving on from it.
  EXPECT_DOUBLE_EQ(next_zoom_level(1.3, ZoomStep::In), 1.5);
  // At either end the level stays put; it neither wraps round nor leaves the range.
  EXPECT_DOUBLE_EQ(next_zoom_level(platform::kMaxZoom, ZoomStep::In), platform::kMaxZoom);
  EXPECT_DOUBLE_EQ(next_zoom_level(platform::kMinZoom, ZoomStep::Out), platform::kMinZoom);
  // Reset ignores the current level, here one well away from 1.0.
  EXPECT_DOUBLE_EQ(next_zoom_level(2.5, ZoomStep::Reset), 1.0);
}

TEST(DownloadPolicy, OnlyTheWebAppsTopLevelPageSavesWhatItOrItsStorageServes) {
  const app::NavigationHosts hosts{"app.example", "backend.example", "challenge.example", ""};
  constexpr auto kPage = platform::DownloadSource::kPage;
  constexpr auto kLink = platform::DownloadSource::kLink;
  constexpr auto kFrame = platform::DownloadSource::kFrame;
  struct Case {
    platform::DownloadSource source;
    // The page is what the top-level window shows, the url is what would be saved; both must pass,
    // so the rows vary one while the other stays acceptable.
    const char* page;
    const char* url;
    bool admitted;
  };
  const Case cases[] = {
      {kPage, "https://app.example/chats", "https://app.example/files/report.pdf", true},
      {kPage, "https://app.example/chats", "blob:https://app.example/0b6c-4f", true},
      {kPage, "https://app.example/chats", "https://proj.backend.example/storage/v1/object/x",
       true},
      {kLink, "https://app.example/chats", "https://app.example/files/report.pdf", true},
      {kLink, "https://app.example/chats", "blob:https://app.example/0b6c-4f", true},
      // a link's address is its document's origin: one of the back end is anyone's frame
      {kLink, "https://app.example/chats", "https://attacker.backend.example/x", false},
      // a frame's navigation never saves, whatever it fetches and whatever the window shows
      {kFrame, "https://app.example/chats", "https://app.example/files/report.pdf", false},
      {kFrame, "https://app.example/chats", "https://attacker.backend.example/x", false},
      {kFrame, "https://app.example/chats", "blob:https://app.example/0b6c-4f", false},
      // a frame of another origin cannot lend its blobs or its host
      {kPage, "https://app.example/chats", "blob:https://challenge.example/0b6c-4f", false},
      {kLink, "https://app.example/chats", "blob:https://challenge.example/0b6c-4f", false},
      {kPage, "https://app.example/chats", "https://challenge.example/x", false},
      {kPage, "https://app.example/chats", "https://evil.example/x", false},
      {kPage, "https://app.example/chats", "https://backend.example/x", false},  // the bare domain
      {kPage, "https://app.example/chats", "https://xbackend.example/x", false},
      {kPage, "https://app.example/chats", "http://proj.backend.example/x", false},
      {kPage, "https://app.example/chats", "http://app.example/x", false},
      {kPage, "https://app.example/chats", "https://app.example:8443/x", false},
      {kPage, "https://app.example/chats", "data:application/pdf;base64,AAAA", false},
      {kLink, "https://app.example/chats", "data:application/pdf;base64,AAAA", false},
      {kPage, "https://app.example/chats", "file:///etc/passwd", false},
      {kPage, "https://app.example/chats", "not a url", false},
      // the page must be the web app's own
      {kPage, "https://proj.backend.example/auth", "https://proj.backend.example/x", false},
      {kLink, "https://challenge.example/", "https://app.example/x", false},
      {kPage, "http://app.example/chats", "https://app.example/x", false},
      {kPage, "about:blank", "https://app.example/x", false},
      {kPage, "", "https://app.example/x", false},
  };
  // The source is cast to int because the message needs something printable.
  for (const auto& c : cases) {
    // Each page starts its own navigations here; who else may start them is the next test's.
    EXPECT_EQ(app::admit_download(hosts, {c.source, c.page, c.url, c.page}), c.admitted)
        << static_cast<int>(c.source) << " " << c.page << " " << c.url;
  }
}

TEST(DownloadPolicy, ANavigationOfThePageSavesOnlyWhenTheWebAppsDocumentStartedIt) {
  const app::NavigationHosts hosts{"app.example", "backend.example", "challenge.example", ""};
  // Who started the navigation (its Referer), and whether that is the web app's own document.
  const std::pair<const char*, bool> initiators[] = {
      {"https://app.example/chats", true},
      {"https://app.example/", true},  // cut to the origin across origins
      {"https://app.example/files/x?y#z", true},
      // frames of the hosts the window admits, pointing the top-level page at a file
      {"https://challenge.example/turnstile", false},
      {"https://attacker.backend.example/", false},
      {"https://proj.backend.example/storage/v1/", false},
      {"https://backend.example/", false},
      // the same host in another origin, or no address
      {"http://app.example/chats", false},
      {"https://app.example:8443/chats", false},
      {"https://sub.app.example/", false},
      {"null", false},
      {"about:blank", false},
  };
  // Each of these is admitted when the web app's own document starts it, so a refusal below can
  // come only from the initiator. The third is the app's own blob, to show that a good address
  // does not make up for a foreign starter.
  const char* targets[] = {
      "https://app.example/files/report.pdf",
      "https://attacker.backend.example/x.desktop",
      "blob:https://app.example/0b6c-4f",
  };
  // Every initiator meets every target, 12 * 3 = 36 checks, and the expected answer is the
  // initiator's flag alone.
  for (const auto& [initiator, own] : initiators) {
    for (const char* url : targets) {
      const platform::DownloadStart start{platform::DownloadSource::kPage,
                                          "https://app.example/chats", url, initiator};
      EXPECT_EQ(app::admit_download(hosts, start), own) << initiator << " -> " << url;
    }
  }
  // A blob: navigation carries no Referer: the web app's own blob saves, no other address.
  const std::pair<const char*, bool> unsaid[] = {
      {"blob:https://app.example/0b6c-4f", true},
      {"blob:https://challenge.example/0b6c-4f", false},
      {"https://app.example/files/report.pdf", false},
      {"https://proj.backend.example/x", false},
      {"data:application/pdf;base64,AAAA", false},
  };
  // With the initiator left blank, the address itself has to prove its origin. A blob: address
  // carries the origin that made it, so the app's own passes; an https address says nothing about
  // who pointed the page at it and is refused, even on the app's host.
  for (const auto& [url, admitted] : unsaid) {
    EXPECT_EQ(app::admit_download(
                  hosts, {platform::DownloadSource::kPage, "https://app.example/chats", url, ""}),
              admitted)
        << url;
  }
  // A link's `download` or a frame's own navigation is not judged by an initiator at all.
  EXPECT_TRUE(
      app::admit_download(hosts, {platform::DownloadSource::kLink, "https://app.example/chats",
                                  "https://app.example/files/report.pdf", ""}));
  // Page, address and initiator are all the app's own here, so the refusal rests on kFrame alone.
  EXPECT_FALSE(app::admit_download(
      hosts, {platform::DownloadSource::kFrame, "https://app.example/chats",
              "https://app.example/files/report.pdf", "https://app.example/chats"}));
}

// A sandboxed frame can send the app's address as its Referer while its origin is opaque, so the
// Referer cannot tell it from the page. The Referer is the same good one in all rows, and only the
// address and the fetch site change.
TEST(DownloadPolicy, ASandboxedFrameOfTheWebAppsOriginIsToldApartByTheFetchSite) {
  const app::NavigationHosts hosts{"app.example", "backend.example", "challenge.example", ""};
  struct Case {
    const char* url;
    // How the site relation is read depends on the target: "cross-site" refuses a file on the
    // app's own origin, where the app's document would have sent "same-origin", but is what an
    // honest request to the back end looks like and is admitted there.
    const char* fetch_site;
    bool admitted;
  };
  const Case cases[] = {
      {"https://app.example/files/report.pdf", "same-origin", true},
      {"https://app.example/files/report.pdf", "", true},  // not told: the Referer alone
      // an opaque origin, or another origin on the way (a redirect through the back end)
      {"https://app.example/files/report.pdf", "cross-site", false},
      {"https://app.example/files/report.pdf", "same-site", false},
      {"https://app.example/files/report.pdf", "none", false},
      // the back end is another origin for the web app's own document as well
      {"https://proj.backend.example/x", "cross-site", true},
      {"https://proj.backend.example/x", "same-site", true},
  };
  for (const auto& c : cases) {
    platform::DownloadStart start{platform::DownloadSource::kPage, "https://app.example/chats",
                                  c.url, "https://app.example/chats"};
    // Set after the braces, which fill only source, page, url and initiator.
    start.fetch_site = c.fetch_site;
    EXPECT_EQ(app::admit_download(hosts, start), c.admitted) << c.url << " " << c.fetch_site;
  }
}

TEST(DownloadPolicy, APinnedProjectHostIsTheOnlyBackEnd) {
  // The fourth value names one project host. From then on the match is exact: neither a sibling
  // under backend.example nor a subdomain of the pinned host counts as the back end.
  const app::NavigationHosts hosts{"app.example", "backend.example", "challenge.example",
                                   "proj.backend.example"};
  const std::pair<const char*, bool> cases[] = {
      {"https://proj.backend.example/storage/v1/object/x", true},
      {"https://attacker.backend.example/x", false},
      {"https://sub.proj.backend.example/x", false},
      {"https://backend.example/x", false},
  };
  for (const auto& [url, admitted] : cases) {
    EXPECT_EQ(
        app::admit_download(hosts, {platform::DownloadSource::kPage, "https://app.example/chats",
                                    url, "https://app.example/chats"}),
        admitted)
        << url;
    // is_backend sees only the host, and it must agree with the admission above, or the two would
    // disagree about which host is the back end. The dereference and value() rely on each row
    // being a well-formed address with a host.
    EXPECT_EQ(hosts.is_backend(base::parse_url(url)->host.value()), admitted) << url;
    // Nor may the pinned host's own frame point the page at its files.
    EXPECT_FALSE(
        app::admit_download(hosts, {platform::DownloadSource::kPage, "https://app.example/chats",
                                    url, "https://proj.backend.example/"}))
        << url;
  }
}

TEST(DownloadTexts, ProgressTitleAndToasts) {
  EXPECT_EQ(app::download_progress_title("Ombrel", 42), "Ombrel — 다운로드 중 42%");
  // Without a known percentage the title drops the number altogether instead of showing 0%.
  EXPECT_EQ(app::download_progress_title("Ombrel", std::nullopt), "Ombrel — 다운로드 중");

  platform::DownloadOutcome outcome;
  outcome.saved = true;
  outcome.name = "report (1).pdf";
  const auto done = app::download_toast(outcome);
  EXPECT_EQ(done.title, "다운로드 완료");
  // The toast shows the name the file was saved under, number included, so that the user can find
  // it.
  EXPECT_EQ(done.body, "report (1).pdf");
  EXPECT_FALSE(done.silent);
  // Clears saved and the earlier name, so the failure starts from defaults and not from the
  // successful outcome.
  outcome = {};
  outcome.name = "x";
  outcome.error = "network";
  const auto failed = app::download_toast(outcome);
  EXPECT_EQ(failed.title, "다운로드 실패");
  // The body holds the name only; the raw error text "network" is not shown to the user.
  EXPECT_EQ(failed.body, "x");
  // A limit that stopped one is named.
  outcome.limit = platform::DownloadLimit::kSize;
  // The error is still set from above, so these two also show that a limit adds its reason whether
  // or not there is an error text.
  EXPECT_EQ(app::download_toast(outcome).body, "x — 파일이 너무 큽니다");
  outcome.limit = platform::DownloadLimit::kCount;
  EXPECT_EQ(app::download_toast(outcome).body, "x — 동시에 받는 다운로드가 너무 많습니다");
}

TEST(DownloadFolder, SystemFolderThenHomeThenOverride) {
  auto folders = [](std::optional<std::string> download) {
    return [download](std::string_view name) -> std::optional<std::string> {
      if (name == "download") return download;
      if (name == "home") return "/home/u";
      return std::nullopt;
    };
  };
  EXPECT_EQ(app::download_folder(folders("/home/u/Téléchargements")), "/home/u/Téléchargements");
  // Without a system download folder the path is built from home: "/home/u" + "/Downloads".
  EXPECT_EQ(app::download_folder(folders(std::nullopt)), "/home/u/Downloads");
  // The second argument wins even though the system names a folder.
  EXPECT_EQ(app::download_folder(folders("/home/u/D"), "/tmp/t"), "/tmp/t");
  // With no lookup to ask and no override the result is an empty path, which a caller has to
  // handle.
  EXPECT_EQ(app::download_folder({}), "");
}

}  // namespace
}  // namespace ombrel
