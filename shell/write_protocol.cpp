// Build step: writes the page's protocol constants (protocol.js) from the
// native tables, so that the page and its tests name no command, argument
// or event that the native side does not have.
//   write_protocol OUTPUT.js
#include <cstdio>
#include <fstream>

#include "app/commands.hpp"
#include "app/protocol.hpp"

int main(int argc, char** argv) try {
    if (argc != 2) {
        std::fprintf(stderr, "usage: write_protocol OUTPUT.js\n");
        return 2;
    }
    const mlr::app::Json protocol = mlr::app::protocol_json(mlr::app::build_command_table());
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << "// The commands, events, methods and shown texts of the native side,\n"
           "// generated at build time from its tables (app/protocol.cpp, the commands\n"
           "// each module registers, app/texts.hpp): edit those, not this file. Loaded first of the page's scripts.\n"
           "'use strict';\n\n"
           "const PROTOCOL = "
        << protocol.dump(2) << ";\n";
    out.close();
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[1]);
    return 0;
} catch (const std::exception& e) {
    std::fprintf(stderr, "write_protocol: %s\n", e.what());
    return 1;
}
