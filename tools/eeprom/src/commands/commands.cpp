/*
 * Looks up a command by its exact name in a fixed table and returns its entry, or nullptr when no
 * name matches.
 */
#include "commands.h"

#include "command.h"

namespace tolvenor::eeprom {

const Command *find_command(std::string_view name) {
    // Static, so the returned pointer stays valid after the call.
    static const Command table[] = {
        {"scan", true, run_scan, plan_of_scan},     {"read", true, run_read, plan_of_read},
        {"verify", true, run_verify, plan_of_read}, {"write", false, run_write, plan_of_write},
        {"erase", false, run_erase, plan_of_erase}, {"test", false, run_test, plan_of_test},
    };
    for (const auto &c : table) {
        if (c.name == name) {
            return &c;
        }
    }
    return nullptr;
}

} // namespace tolvenor::eeprom
