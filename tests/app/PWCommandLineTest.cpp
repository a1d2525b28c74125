/*
 * Checks PWCommandLine::Parse against a table: each case gives an argument list and the flags,
 * store file, sign-in profile and error key it must yield. The cases show that -U is only taken as
 * the first argument, so after --headless it is unknown, and that its lowercase form is unknown
 * too. A value follows its option either as the next argument or after "=", and a missing or empty
 * value is refused.
 */
#include "PWCommandLine.h"

#include <gtest/gtest.h>

TEST(PWCommandLine, Arguments) {
    struct Case {
        QStringList Arguments;
        bool NoTranslate, Headless, Version, Help;
        const char *Store;
        const char *ErrorKey;
        // Defaults to empty, so most cases leave it out.
        const char *SignIn = "";
    };
    // "--sign-in=A=B" keeps everything after the first "=", so the profile is "A=B".
    const std::vector<Case> cases{
        {{}, false, false, false, false, "", ""},
        {{"-U"}, true, false, false, false, "", ""},
        {{"-U", "--headless"}, true, true, false, false, "", ""},
        {{"--headless", "-U"}, false, true, false, false, "", "CommandLineUnknown"},
        {{"-u"}, false, false, false, false, "", "CommandLineUnknown"},
        {{"--store", "/tmp/a b.reg", "--version"}, false, false, true, false, "/tmp/a b.reg", ""},
        {{"--store=/tmp/x.reg", "--help"}, false, false, false, true, "/tmp/x.reg", ""},
        {{"--store"}, false, false, false, false, "", "CommandLineMissingValue"},
        {{"--store="}, false, false, false, false, "", "CommandLineMissingValue"},
        {{"--sign-in", "Office mail", "--store", "/tmp/s.reg"},
         false,
         false,
         false,
         false,
         "/tmp/s.reg",
         "",
         "Office mail"},
        {{"-U", "--sign-in=A=B"}, true, false, false, false, "", "", "A=B"},
        {{"--sign-in"}, false, false, false, false, "", "CommandLineMissingValue"},
        {{"--sign-in="}, false, false, false, false, "", "CommandLineMissingValue"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        const PWCommandLine line = PWCommandLine::Parse(c.Arguments);
        EXPECT_EQ(line.ErrorKey.toStdString(), c.ErrorKey);
        // Once an error is reported, the other fields are not compared.
        if (!line.ErrorKey.isEmpty())
            continue;
        EXPECT_EQ(line.NoTranslate, c.NoTranslate);
        EXPECT_EQ(line.Headless, c.Headless);
        EXPECT_EQ(line.ShowVersion, c.Version);
        EXPECT_EQ(line.ShowHelp, c.Help);
        EXPECT_EQ(line.StoreFile.toStdString(), c.Store);
        EXPECT_EQ(line.SignInProfile.toStdString(), c.SignIn);
    }
}
