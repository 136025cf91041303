// Reading of a white-space separated table of numbers.
#include "CsvFile.h"

#include <fstream>
#include <string_view>

#include "error_line.h"
#include "number_syntax.h"

namespace {

// White space of the POSIX locale, whatever the process locale is; the line feed never
// reaches a line.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r' || c == '\n';
}

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

}  // namespace

CsvFile::CsvFile(char const* path) {
    if (path == nullptr) {
        return;
    }
    mFileName = path;
    std::ifstream file(mFileName);
    if (!file.is_open()) {
        return;
    }
    std::string line;
    std::vector<double> values;
    std::vector<std::string> tokens;

    // A read error ends reading like the end of the file: getline leaves the line empty.
    std::getline(file, line);
    // A UTF-8 byte order mark, as some editors write, is no part of the first token.
    if (line.starts_with(byteOrderMark)) {
        line.erase(0, byteOrderMark.size());
    }
    if (ParseLine(line, values, tokens)) {
        mRows.push_back(values);
        mHeader.assign(values.size(), std::string());
    } else {
        SplitString(line, mHeader);
    }
    std::size_t const columnCount = mHeader.size();

    while (!file.eof() && !file.fail()) {
        std::getline(file, line);
        if (line.empty()) {
            break;
        }
        if (!ParseLine(line, values, tokens) || values.size() != columnCount) {
            pexil::PrintError("read csv error");
            break;
        }
        mRows.push_back(values);
    }
}

bool CsvFile::ParseLine(std::string const& line, std::vector<double>& values,
                        std::vector<std::string>& tokens) const {
    SplitString(line, tokens);
    values.resize(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!pexil::ParseNumber(tokens[i], values[i])) {
            return false;
        }
    }
    return true;
}

void CsvFile::SplitString(std::string const& line, std::vector<std::string>& tokens) const {
    // Strings already in `tokens` are overwritten in place, so a caller reusing the vector
    // line after line keeps their storage.
    std::size_t count = 0;
    std::size_t const size = line.size();
    std::size_t pos = 0;
    while (true) {
        while (pos < size && IsBlank(line[pos])) {
            ++pos;
        }
        if (pos == size) {
            break;
        }
        std::size_t const start = pos;
        while (pos < size && !IsBlank(line[pos])) {
            ++pos;
        }
        if (count < tokens.size()) {
            tokens[count].assign(line, start, pos - start);
        } else {
            tokens.emplace_back(line, start, pos - start);
        }
        ++count;
    }
    tokens.resize(count);
}
