// Which ORVELO.dll answers the tool's calls: its path and version resource.
#ifndef ORVELO_TOOL_LIBRARY_INFO_H
#define ORVELO_TOOL_LIBRARY_INFO_H

#include <string>

namespace orvelo_tool {

struct Library_Info {
    std::string path, version, description; // UTF-8; empty when unknown
    bool simulated = false;
};

// The loaded ORVELO.dll. Whether it is the simulated one is read from its
// version description, which says "simulated" there.
Library_Info Answering_Library();

} // namespace orvelo_tool

#endif
