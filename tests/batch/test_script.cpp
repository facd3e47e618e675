/*
 * Pins down how script text becomes commands, and what is said when it cannot. Text goes through
 * ParseScript, which returns a list of commands and a list of errors side by side, both carrying
 * 1-based line numbers, so one bad line does not hide the good ones around it. The later tests
 * take parsed commands further: back into text with Describe, and through CheckRuns, which decides
 * whether a script may be run several times. File names keep their placeholders through parsing;
 * ExpandFile fills them in separately. Error messages are compared word for word, so a change of
 * wording in the parser has to be made here as well.
 */
#include "script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using batch::ParseScript;
using batch::TOp;

TEST(ParseScript, EveryCommandWithItsArguments)
{
    // Covers the loose spellings a line may have: a leading tab, several blanks before the
    // argument, blanks after it, and leading zeros, which are still read as decimal (007 is 7).
    // The long count is 2^64 - 1, the largest that fits Count.
    const batch::TScript script = ParseScript("tick\n"
                                              "tick 0\n"
                                              "\ttick   18446744073709551615  \n"
                                              "tick 007\n"
                                              "birth\nrandom-age\nmen\nwomen\ntotal\nwar\nchildren\n"
                                              "save\nsave other.txt\nload\nload ../x/y.txt\n"
                                              "histogram\npicture p.png\nyear\n"
                                              "record r.csv\nrecord off\nrecord ./off\n");
    ASSERT_EQ(script.Errors.size(), 0u);
    struct TExpected {
        TOp Op;
        uint64_t Count;
        std::string File;
    };
    // The defaults show here: a bare "tick" or "birth" counts 1, a bare "save" or "load" gets
    // kolon.txt, and commands without a count hold 0. "record off" becomes an operation of its own
    // with an empty file name, so a file really called off has to be written as ./off.
    const std::vector<TExpected> expected = {
        {TOp::Tick, 1, ""},          {TOp::Tick, 0, ""},          {TOp::Tick, 18446744073709551615ull, ""},
        {TOp::Tick, 7, ""},          {TOp::Birth, 1, ""},         {TOp::RandomAge, 0, ""},
        {TOp::Men, 0, ""},           {TOp::Women, 0, ""},         {TOp::Total, 0, ""},
        {TOp::War, 0, ""},           {TOp::Children, 0, ""},      {TOp::Save, 0, "kolon.txt"},
        {TOp::Save, 0, "other.txt"}, {TOp::Load, 0, "kolon.txt"}, {TOp::Load, 0, "../x/y.txt"},
        {TOp::Histogram, 0, ""},     {TOp::Picture, 0, "p.png"},  {TOp::Year, 0, ""},
        {TOp::Record, 0, "r.csv"},   {TOp::RecordOff, 0, ""},     {TOp::Record, 0, "./off"},
    };
    // Must stop the test on a mismatch, because the loop indexes Commands up to the size of
    // expected.
    ASSERT_EQ(script.Commands.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(script.Commands[i].Op, expected[i].Op);
        EXPECT_EQ(script.Commands[i].Count, expected[i].Count);
        EXPECT_EQ(script.Commands[i].File, expected[i].File);
        // The script has no blank or comment lines, so command i stands on line i + 1.
        EXPECT_EQ(script.Commands[i].Line, static_cast<int64_t>(i + 1));
    }
}

TEST(ParseScript, SkipsBlankAndCommentLinesButCountsThem)
{
    const batch::TScript script =
        ParseScript("# a comment\n\n   \t\n  # indented comment tick\r\ntick 2\r\nyear");
    ASSERT_TRUE(script.Errors.empty());
    ASSERT_EQ(script.Commands.size(), 2u);
    EXPECT_EQ(script.Commands[0].Line, 5);
    EXPECT_EQ(script.Commands[0].Count, 2u);
    EXPECT_EQ(script.Commands[1].Line, 6); // the last line needs no line end
    EXPECT_EQ(script.Commands[1].Op, TOp::Year);
    EXPECT_TRUE(ParseScript("").Commands.empty());
}

TEST(ParseScript, ReportsEveryBadLineWithItsNumber)
{
    struct TCase {
        std::string Line;
        std::string Message;
    };
    // A # starts a comment only at the head of a line, so "tick 5 # five" has three arguments.
    // 18446744073709551616 is 2^64, one more than a count can hold, and gets a message different
    // from that for text that is no number. The last case gives its length, 8, because a string
    // built from the bare literal would end at the zero byte.
    const std::vector<TCase> cases = {
        {"jump", "unknown command 'jump'"},
        {"Tick", "unknown command 'Tick' (did you mean 'tick'?)"},
        {"tick -1", "tick: the count must be a whole number >= 0, not \"-1\""},
        {"tick +1", "tick: the count must be a whole number >= 0, not \"+1\""},
        {"tick 1.5", "tick: the count must be a whole number >= 0, not \"1.5\""},
        {"tick 1e3", "tick: the count must be a whole number >= 0, not \"1e3\""},
        {"tick 18446744073709551616", "tick: the count \"18446744073709551616\" is too large"},
        {"tick 1 2", "tick takes one argument, not 2"},
        {"tick 5 # five", "tick takes one argument, not 3"},
        {"birth x", "birth: the count must be a whole number >= 0, not \"x\""},
        {"men 500", "men takes no argument"},
        {"year now", "year takes no argument"},
        {"save a b", "save takes one argument, not 2 (file names in scripts cannot contain blanks)"},
        {"save my colony.txt",
         "save takes one argument, not 2 (file names in scripts cannot contain blanks)"},
        {"load my old colony.txt",
         "load takes one argument, not 3 (file names in scripts cannot contain blanks)"},
        {"record off now", "record takes one argument, not 2 (file names in scripts cannot contain blanks)"},
        {"rates my rates.csv",
         "rates takes one argument, not 2 (file names in scripts cannot contain blanks)"},
        {"chart my chart.svg",
         "chart takes one argument, not 2 (file names in scripts cannot contain blanks)"},
        {"picture", "picture needs a file name"},
        {"record", "record needs a file name or \"off\""},
        {"load a\x01.txt", "control character in the line \"load a\\x01.txt\""},
        {std::string("save a\0b", 8), "control character in the line \"save a\\x00b\""},
    };
    std::string text;
    for (const TCase& c : cases)
        text += c.Line + "\ntick\n"; // good lines between them are not errors
    const batch::TScript script = ParseScript(text);
    // One error per bad line, no more, and none for the "tick" lines between them.
    ASSERT_EQ(script.Errors.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(script.Errors[i].Line, static_cast<int64_t>(2 * i + 1));
        EXPECT_EQ(script.Errors[i].Message, cases[i].Message);
    }
}

TEST(ParseScript, BirthSeedAndRates)
{
    // The seed's range ends at 2^32 - 1, unlike the 64-bit counts; both ends are tried here, and
    // the first value beyond is among the bad lines below.
    const batch::TScript script =
        ParseScript("birth 0\nbirth 12\nseed 0\nseed 4294967295\nseed 007\nrates my-rates.csv\n");
    ASSERT_TRUE(script.Errors.empty());
    ASSERT_EQ(script.Commands.size(), 6u);
    EXPECT_EQ(script.Commands[0].Count, 0u);
    EXPECT_EQ(script.Commands[1].Count, 12u);
    EXPECT_EQ(script.Commands[2].Op, TOp::Seed);
    EXPECT_EQ(script.Commands[3].Count, 4294967295u);
    EXPECT_EQ(script.Commands[4].Count, 7u);
    EXPECT_EQ(script.Commands[5].Op, TOp::Rates);
    EXPECT_EQ(script.Commands[5].File, "my-rates.csv");

    struct TCase {
        std::string Line;
        std::string Message;
    };
    // Unlike "tick" and "birth", "seed" has no default, so the bare word is an error, and its
    // message has no "not ..." part as there is nothing to quote.
    const std::vector<TCase> bad = {
        {"seed", "seed: the state must be a whole number 0..4294967295"},
        {"seed 4294967296", "seed: the state must be a whole number 0..4294967295, not \"4294967296\""},
        {"seed -1", "seed: the state must be a whole number 0..4294967295, not \"-1\""},
        {"seed 0x10", "seed: the state must be a whole number 0..4294967295, not \"0x10\""},
        {"seed 1e3", "seed: the state must be a whole number 0..4294967295, not \"1e3\""},
        {"seed 1 2", "seed takes one argument, not 2"},
        {"birth -1", "birth: the count must be a whole number >= 0, not \"-1\""},
        {"birth 18446744073709551616", "birth: the count \"18446744073709551616\" is too large"},
        {"rates", "rates needs a file name"},
    };
    for (const TCase& c : bad) {
        const batch::TScript one = ParseScript(c.Line);
        ASSERT_EQ(one.Errors.size(), 1u) << c.Line;
        EXPECT_EQ(one.Errors[0].Message, c.Message);
    }
}

// A slip of the fingers is answered with the command meant; a word far from every command is not.
TEST(ParseScript, UnknownCommandNamesTheClosest)
{
    // The slips include swapped, missing, extra and replaced letters as well as wrong case. "it's"
    // shows that a quote inside the word is printed as \x27, which keeps it apart from the quotes
    // around the word. The word of 100 letters is echoed in full.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"brith", "unknown command 'brith' (did you mean 'birth'?)"},
        {"BIRTH", "unknown command 'BIRTH' (did you mean 'birth'?)"},
        {"tck", "unknown command 'tck' (did you mean 'tick'?)"},
        {"sed", "unknown command 'sed' (did you mean 'seed'?)"},
        {"picutre", "unknown command 'picutre' (did you mean 'picture'?)"},
        {"histgrm", "unknown command 'histgrm' (did you mean 'histogram'?)"},
        {"randomage", "unknown command 'randomage' (did you mean 'random-age'?)"},
        {"recrods", "unknown command 'recrods' (did you mean 'record'?)"},
        {"wars", "unknown command 'wars' (did you mean 'war'?)"},
        {"fly", "unknown command 'fly'"},
        {"tock", "unknown command 'tock' (did you mean 'tick'?)"},
        {"xyzzy", "unknown command 'xyzzy'"},
        {"it's", "unknown command 'it\\x27s'"},
        {std::string(100, 'a'), "unknown command '" + std::string(100, 'a') + "'"},
    };
    for (const auto& [word, message] : cases) {
        // The argument must not add a second error: only the unknown word is reported.
        const batch::TScript script = ParseScript(word + " 1\n");
        ASSERT_EQ(script.Errors.size(), 1u) << word;
        EXPECT_EQ(script.Errors[0].Message, message);
    }
}

TEST(Script, DescribeNamesTheCommandAsWritten)
{
    // Describe shows defaults filled in, so "load" reads "load kolon.txt" and "birth" reads "birth
    // 1", while {run} stays unexpanded.
    const batch::TScript script = ParseScript(
        "load\nsave out/{run}.txt\ntick 20\nbirth\nmen\nrecord off\nrecord r.csv\nseed 5\nrates x.csv\n");
    std::vector<std::string> described;
    for (const batch::TCommand& command : script.Commands)
        described.push_back(batch::Describe(command));
    EXPECT_EQ(described,
              (std::vector<std::string>{"load kolon.txt", "save out/{run}.txt", "tick 20", "birth 1", "men",
                                        "record off", "record r.csv", "seed 5", "rates x.csv"}));
}

TEST(Script, PlaceholdersInFileNames)
{
    // The run number comes before the seed in the arguments.
    EXPECT_EQ(batch::ExpandFile("out/{run}-{seed}.csv", 3, 4294967295u), "out/3-4294967295.csv");
    // Repeated placeholders are each replaced, and one without its closing brace stays as plain
    // text.
    EXPECT_EQ(batch::ExpandFile("{run}{run}{seed", 12, 0), "1212{seed");
    EXPECT_EQ(batch::ExpandFile("plain.txt", 1, 0), "plain.txt");
    // A placeholder must match exactly, in lower case and without blanks inside the braces.
    EXPECT_EQ(batch::ExpandFile("{RUN}{ run}", 1, 0), "{RUN}{ run}");
    EXPECT_TRUE(batch::HasPlaceholder("a{seed}"));
    EXPECT_TRUE(batch::HasPlaceholder("{run}.png"));
    EXPECT_FALSE(batch::HasPlaceholder("{ru}n}.png"));
}

// With several runs, a command that writes a file must name its run; reading the one file and
// collecting the record rows into one file are fine.
TEST(Script, RunsNeedAPlaceholderInEveryWrittenFile)
{
    const std::vector<batch::TCommand> commands =
        ParseScript("save\nsave s-{run}.txt\npicture p.png\npicture p-{seed}.png\nload\nrates r.csv\n"
                    "record all.csv\nrecord r-{run}.csv\n")
            .Commands;
    // With a single run nothing can be overwritten by another run, so the same commands pass.
    EXPECT_TRUE(batch::CheckRuns(commands, 1).empty());
    const std::vector<batch::TScriptError> errors = batch::CheckRuns(commands, 2);
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0].Line, 1);
    EXPECT_EQ(errors[0].Message,
              "save kolon.txt: every run would write this file; put {run} or {seed} in its name");
    EXPECT_EQ(errors[1].Line, 3);
    EXPECT_EQ(errors[1].Message,
              "picture p.png: every run would write this file; put {run} or {seed} in its name");
    // Every command that writes a file says so; the rule follows from that alone.
    EXPECT_EQ(batch::FileUse(TOp::Save), batch::TFileUse::Writes);
    EXPECT_EQ(batch::FileUse(TOp::Picture), batch::TFileUse::Writes);
    EXPECT_EQ(batch::FileUse(TOp::Record), batch::TFileUse::Collects);
    EXPECT_EQ(batch::FileUse(TOp::Load), batch::TFileUse::Reads);
    EXPECT_EQ(batch::FileUse(TOp::Rates), batch::TFileUse::Reads);
    // Ending a record names no file, so it can never clash between runs.
    EXPECT_EQ(batch::FileUse(TOp::RecordOff), batch::TFileUse::None);
}

} // namespace
