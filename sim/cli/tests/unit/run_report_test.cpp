#include "run_report.h"

#include <gtest/gtest.h>

namespace tolvenor::cli {
namespace {

TEST(RunReport, JsonCarriesEveryFigureAndEscapesReportTexts) {
    RunFigures f;
    f.virtual_seconds = 2.5;
    f.instructions = 123456789;
    f.serial_bytes_in = 7;
    f.serial_bytes_out = 400;
    f.led_toggles = 4;
    f.strict_reports = {"USART2 \"DR\" read\tbefore RXNE\n"};
    f.outside_conditions = {"RCC.CR: HSE in oscillator mode"};
    f.i2c_minimums = {{"t_LOW", 4995}, {"t_BUF", std::nullopt}};
    f.chips[2] = {true, 1, 2, 3, 4, 5};
    const std::string json = to_json(f);
    for (const char *part : {"\"virtual_seconds\": 2.500000", "\"instructions\": 123456789", "\"serial_bytes_in\": 7",
                             "\"serial_bytes_out\": 400", "\"led_toggles\": 4",
                             "\"wall_seconds\": ", "\"USART2 \\\"DR\\\" read\\tbefore RXNE\\n\"",
                             "\"outside_conditions\": [\n    \"RCC.CR: HSE in oscillator mode\"\n  ]",
                             "\"i2c_minimums_ns\": {\"t_LOW\": 4995, \"t_BUF\": null}",
                             "{\"socket\": 2, \"present\": true, \"page_writes\": 1, \"byte_writes\": 2, \"reads\": 3, "
                             "\"probes\": 4, \"nacks\": 5}",
                             "{\"socket\": 7, \"present\": false"}) {
        EXPECT_NE(json.find(part), std::string::npos) << part << "\n" << json;
    }
    EXPECT_TRUE(json.ends_with("  ],\n  \"faults\": []\n}\n")) << json;
}

TEST(RunReport, FaultsStruckAndNot) {
    RunFigures f;
    f.faults = {{"remove:chip=2,after=1", 1'459'315'000, "chip 2 pulled out of its socket"},
                {"insert:chip=0,at=1ms", std::nullopt, "socket 0 already held a chip at 0.001000 s"}};
    EXPECT_TRUE(to_json(f).ends_with(
        "  \"faults\": [\n"
        "    {\"fault\": \"remove:chip=2,after=1\", \"struck\": true, \"at_ns\": 1459315000, \"what\": \"chip 2 "
        "pulled out of its socket\"},\n"
        "    {\"fault\": \"insert:chip=0,at=1ms\", \"struck\": false, \"why\": \"socket 0 already held a chip at "
        "0.001000 s\"}\n"
        "  ]\n}\n"))
        << to_json(f);
}

} // namespace
} // namespace tolvenor::cli
