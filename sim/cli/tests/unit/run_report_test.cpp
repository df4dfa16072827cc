/*
 * Checks the JSON that to_json() makes from a RunFigures. Most checks parse the text back and
 * compare values; where the layout itself matters, such as the order of keys or the digits of a
 * number, they compare text. ordered_json keeps the keys in the order they were written, which a
 * plain json object would sort.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "run_report.h"

namespace tolvenor::cli {
namespace {

using Json = nlohmann::ordered_json;

TEST(RunReport, JsonCarriesEveryFigureAndKeepsReportTextsIntact) {
    RunFigures f;
    f.virtual_seconds = 2.5;
    f.instructions = 123456789;
    f.serial_bytes_in = 7;
    f.serial_bytes_out = 400;
    f.led_toggles = 4;
    // Quote, tab, line end, backslash and a control byte all need escaping in JSON; the parsed
    // text must equal this one again.
    f.strict_reports = {"USART2 \"DR\" read\tbefore RXNE\n\\ \x01"};
    f.outside_conditions = {"RCC.CR: HSE in oscillator mode"};
    // A minimum that was not measured becomes null and keeps its place in the list.
    f.i2c_minimums = {{"t_LOW", 4995}, {"t_BUF", std::nullopt}};
    // The five counts are all different, so two swapped fields would show in the comparison below.
    f.chips[2] = {true, 1, 2, 3, 4, 5};
    const std::string text = to_json(f);
    ASSERT_TRUE(text.ends_with("}\n")) << text;
    const Json j = Json::parse(text);
    EXPECT_EQ(j["virtual_seconds"], 2.5);
    EXPECT_EQ(j["instructions"], 123456789u);
    EXPECT_EQ(j["serial_bytes_in"], 7u);
    EXPECT_EQ(j["serial_bytes_out"], 400u);
    EXPECT_EQ(j["led_toggles"], 4u);
    // Only its presence is checked, as the test sets no value for it.
    EXPECT_TRUE(j.contains("wall_seconds"));
    EXPECT_EQ(j["strict_reports"], Json::array({f.strict_reports[0]}));
    EXPECT_EQ(j["outside_conditions"], Json::array({"RCC.CR: HSE in oscillator mode"}));
    EXPECT_EQ(j["i2c_minimums_ns"].dump(), R"({"t_LOW":4995,"t_BUF":null})"); // in the measuring order
    // Empty sockets are listed too, so the index in the array is the socket number.
    ASSERT_EQ(j["chips"].size(), devices::kChipSockets);
    EXPECT_EQ(j["chips"][2].dump(),
              R"({"socket":2,"present":true,"page_writes":1,"byte_writes":2,"reads":3,"probes":4,"nacks":5})");
    EXPECT_EQ(j["chips"][7]["present"], false);
    EXPECT_EQ(j["faults"], Json::array());
}

TEST(RunReport, SecondsToTheMicrosecond) {
    // The text is searched, not the parsed number, because the rounding is the point: 2.0000004
    // lies less than half a microsecond above 2 and is written as 2.0, with trailing zeros left
    // out.
    for (const auto &[seconds, shown] :
         {std::pair{1.5520081234, "1.552008"}, {2.0000004, "2.0"}, {0.0, "0.0"}, {12.25, "12.25"}}) {
        RunFigures f;
        f.virtual_seconds = seconds;
        const std::string text = to_json(f);
        EXPECT_NE(text.find("\"virtual_seconds\": " + std::string(shown) + ",\n"), std::string::npos) << seconds << "\n"
                                                                                                      << text;
    }
}

TEST(RunReport, FaultsStruckAndNot) {
    RunFigures f;
    // The optional time decides the form. With a time the entry has at_ns, and the text goes under
    // "what"; without one, at_ns is left out and the same text field goes under "why".
    f.faults = {{"remove:chip=2,after=1", 1'459'315'000, "chip 2 pulled out of its socket"},
                {"insert:chip=0,at=1ms", std::nullopt, "socket 0 already held a chip at 0.001000 s"}};
    const Json j = Json::parse(to_json(f));
    EXPECT_EQ(j["faults"][0].dump(), R"({"fault":"remove:chip=2,after=1","struck":true,"at_ns":1459315000,)"
                                     R"("what":"chip 2 pulled out of its socket"})");
    EXPECT_EQ(j["faults"][1].dump(), R"({"fault":"insert:chip=0,at=1ms","struck":false,)"
                                     R"("why":"socket 0 already held a chip at 0.001000 s"})");
}

// A byte that is not UTF-8 in a text is replaced, not a reason to lose the report.
TEST(RunReport, ATextThatIsNotUtf8StillGivesAReport) {
    RunFigures f;
    f.strict_reports = {"bad \xFF byte"};
    std::string text;
    ASSERT_NO_THROW(text = to_json(f));
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character; the text around the bad
    // byte stays.
    EXPECT_EQ(Json::parse(text)["strict_reports"][0], "bad \xEF\xBF\xBD byte");
}

} // namespace
} // namespace tolvenor::cli
