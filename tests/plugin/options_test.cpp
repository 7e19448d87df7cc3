// The options command and the options file.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "formats/options_file.h"
#include "plugin/import_context.h"
#include "plugin_fixture.h"

using namespace plugin_test;
using vz::plugin::ImportContext;

namespace {

// Checks how two import switches travel between the options file, the import context and the
// panel. The tests call the path, read and write functions directly, then drive the same file
// through the host's command and import. The inherited fixture points USERPROFILE at a scratch
// folder before a test body runs, so file() names the very file the module opens. The last test
// uses two separate Host objects, which leaves that file as the link between the command and the
// import.
class OptionsTest : public PluginTest {
protected:
    std::string file() const { return dir.file("VEDIZAVO.CFG"); }
};

TEST_F(OptionsTest, PathComesFromTheProfileVariables) {
    // The file name with its slash takes 13 characters, so 242 + 13 = 255 plus the terminator just
    // fills a 256-byte buffer. With 243 the path no longer fits, and the lookup must fail instead
    // of falling back to the windir value given in that case.
    const std::string long242(242, 'p'), long243(243, 'p');
    struct Case {
        const char *profile, *windir, *home;
        const char *expected;  // null: no options file
    } cases[] = {
        {"/profiles/user1", "/windows", "/home/u", "/profiles/user1/VEDIZAVO.CFG"},
        {nullptr, "/windows", "/home/u", "/windows/VEDIZAVO.CFG"},
        {nullptr, nullptr, "/home/u", "/home/u/VEDIZAVO.CFG"},
        {nullptr, nullptr, nullptr, nullptr},
        {long242.c_str(), nullptr, nullptr, nullptr},  // expected filled below
        {long243.c_str(), "/windows", nullptr, nullptr},
    };
    const std::string fits = long242 + "/VEDIZAVO.CFG";
    // The table holds bare pointers, so fits has to outlive the loop below.
    cases[4].expected = fits.c_str();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile ? c.profile : "(no profile)");
        EnvVar set_profile("USERPROFILE", c.profile), set_windir("windir", c.windir), set_home("HOME", c.home);
        char path[256];
        // Filled with a non-zero byte so that a missing terminator cannot be hidden by zeros that
        // were already there.
        std::memset(path, 'x', sizeof path);
        bool found = vz::options_file_path(path);
        EXPECT_EQ(found, c.expected != nullptr);
        if (c.expected && found) {
            EXPECT_STREQ(path, c.expected);
        }
    }
    EXPECT_EQ(fits.size(), 255u);
}

TEST_F(OptionsTest, ReadingTakesWhatReadsAndLeavesTheRest) {
    // Values are split at whitespace, and reading stops at the first one that does not parse: "not
    // a number\n1\n" changes neither switch, so the 1 on the second line does not end up in
    // colors. A number too large for the field is clamped to INT_MAX, and a third number is
    // ignored.
    struct Case {
        const char *text;  // null: no file
        int32_t uv, colors;
    } cases[] = {
        {nullptr, 5, 6},
        {"1\n0\n", 1, 0},
        {"0\n", 0, 6},
        {"0", 0, 6},
        {"", 5, 6},
        {"not a number\n1\n", 5, 6},
        {"1\nx\n", 1, 6},
        {"0 0", 0, 0},
        {"\r\n  1\r\n\r\n-0\r\n", 1, 0},
        {"+1\n99999999999\n", 1, INT_MAX},
        {"7 -3 9", 7, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(no file)");
        // Drops the previous case's file, so that a null text really means no file.
        std::remove(file().c_str());
        if (c.text) {
            ASSERT_TRUE(write_file(file(), c.text));
        }
        ImportContext context{};
        // The starting values differ from each other and from the numbers in the texts, so an
        // untouched field can be told from one that was read.
        context.loadUV = 5;
        context.loadColors = 6;
        vz::plugin::read_options(&context);
        EXPECT_EQ(context.loadUV, c.uv);
        EXPECT_EQ(context.loadColors, c.colors);
    }
}

TEST_F(OptionsTest, WritingStoresBothValuesOnTheirLines) {
    ImportContext context{};
    context.loadUV = 1;
    context.loadColors = 0;
    vz::plugin::write_options(&context);
    EXPECT_EQ(read_file(file()), "1\n0\n");

    // Without a profile folder nothing is written or read.
    EnvVar no_profile("USERPROFILE", nullptr), no_windir("windir", nullptr), no_home("HOME", nullptr);
    // Now differs from the 1 in the file: a write would leave "0\n0\n" there, and a read would
    // bring the 1 back. The two checks below rule out both.
    context.loadUV = 0;
    vz::plugin::write_options(&context);
    vz::plugin::read_options(&context);
    EXPECT_EQ(context.loadUV, 0);
    EXPECT_EQ(read_file(file()), "1\n0\n");
}

TEST_F(OptionsTest, PanelShowsTheFileAndWritesWhatTheUserLeft) {
    struct Case {
        const char *what;
        const char *before;  // null: no file
        // Box values the user leaves behind, UV first. An empty list closes the panel with the
        // boxes as shown.
        std::vector<int> left;
        std::vector<int> shown;
        const char *after;
    } cases[] = {
        // The boxes start as an import would read the switches (both on
        // without a file), so closing the panel unchanged changes nothing.
        {"no file: both boxes ticked", nullptr, {}, {1, 1}, "1\n1\n"},
        {"no file, user clears colours", nullptr, {1, 0}, {1, 1}, "1\n0\n"},
        {"file read into the boxes", "0\n0\n", {}, {0, 0}, "0\n0\n"},
        {"file with only 0: colours keep the default", "0", {}, {0, 1}, "0\n1\n"},
        {"file holding text", "yes\n", {0, 1}, {1, 1}, "0\n1\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(file().c_str());
        if (c.before) {
            ASSERT_TRUE(write_file(file(), c.before));
        }
        vz::host::HostSettings settings;
        settings.panelValues = c.left;
        vz::host::Host host(settings);
        vz::host::OptionsOutcome outcome = host.command(*module, "Import_Morla");
        EXPECT_EQ(outcome.activation, 0);
        EXPECT_TRUE(outcome.panelCreated);
        EXPECT_TRUE(outcome.panelOpened);
        EXPECT_EQ(outcome.title, "Morla Import Options");
        EXPECT_EQ(outcome.openFlags, 5);
        EXPECT_EQ(outcome.labels,
                  (std::vector<std::string>{"Load Texture UV Coordinates", "Load Vertex Colors"}));
        EXPECT_EQ(outcome.shown, c.shown);
        // The file is rewritten in full even when the boxes were not touched, so a lone "0"
        // becomes "0\n1\n".
        EXPECT_EQ(read_file(file()), c.after);
        // The message operand is evaluated only when the check fails, so front() is not reached on
        // an empty list.
        EXPECT_TRUE(outcome.hostErrors.empty()) << outcome.hostErrors.front();
    }
}

TEST_F(OptionsTest, PanelThatCannotBeMadeWritesNothing) {
    vz::host::HostSettings settings;
    settings.panelFails = true;
    vz::host::Host host(settings);
    vz::host::OptionsOutcome outcome = host.command(*module, "Import_Morla");
    EXPECT_EQ(outcome.activation, 0);
    EXPECT_FALSE(outcome.panelCreated);
    EXPECT_FALSE(outcome.panelOpened);
    EXPECT_EQ(read_file(file()), "");
    // read_file gives "" for a missing file as well as for an empty one, so opening it is what
    // proves that none was created.
    std::FILE *f = std::fopen(file().c_str(), "r");
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
}

TEST_F(OptionsTest, CommandThenImportUsesTheFile) {
    vz::host::HostSettings settings;
    // UV off and colours on differs from the default of both on, so an import that ignored the
    // file would be noticed.
    settings.panelValues = {0, 1};
    vz::host::Host commandHost(settings);
    commandHost.command(*module, "Import_Morla");

    ObjectSpec spec;
    spec.layers.push_back(grid_layer(2, 2, "Wood"));
    spec.surfaces.push_back({"Wood", surface_body(0.5f)});
    MorlaSpec morla;
    morla.surfaces.push_back({"Wood", "wood.tga"});
    morla.channels.push_back(channel_for(0, spec.layers[0]));
    vz::host::Host host;
    vz::host::ImportOutcome outcome = run(host, write_pair("after", spec, morla));
    ASSERT_EQ(outcome.result, 0);
    // A 2 x 2 grid is one quad, and its four corners give one colour value each.
    EXPECT_EQ(outcome.vmapValues, 4u);  // colours only
    ASSERT_EQ(outcome.maps.size(), 1u);
    EXPECT_EQ(outcome.maps[0].name, "Vertex Color");
    EXPECT_EQ(outcome.tags, 1u);
}

}  // namespace
