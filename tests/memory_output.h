// A FILE* that writes into memory, for what the runner prints, read back a line at a time.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

struct Output {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~Output() {
        if (file) std::fclose(file);
        std::free(data);
    }
    std::vector<std::string> lines() {
        std::fflush(file);
        std::vector<std::string> out;
        std::istringstream in(std::string(data, size));
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
};
