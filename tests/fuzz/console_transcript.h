// Reads the console's replies as a user would and keeps the shadow of the
// chips in step: each write, byte erase and bank erase the console reports,
// confirmed or failed, and each byte a dump shows, which must be one the
// chip may hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "shadow_banks.h"

class ConsoleTranscript {
public:
    explicit ConsoleTranscript(ShadowBanks &shadow) : shadow_(shadow) {}

    // One transmission of the console (echoes excluded).
    void on_send(const std::string &text);

private:
    struct Dump {
        unsigned bank;
        unsigned next;      // address the next value belongs to
        unsigned last;      // inclusive
        bool table = false; // the table head has gone out
    };
    void dump_entry(const std::string &text);

    ShadowBanks &shadow_;
    std::optional<unsigned> erasing_; // bank named by "Apagando banco"
    std::optional<Dump> dump_;
};
