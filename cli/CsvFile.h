// CsvFile: reader of a white-space separated table of numbers with an optional header line.
#pragma once

#include <string>
#include <vector>

/// Reads a whole table in its constructor. A file that cannot be opened gives no column and
/// no row; a bad line prints one error line and ends reading, keeping the rows before it.
class CsvFile {
public:
    explicit CsvFile(char const* path);

    /// Splits `line` into `tokens` and converts each; true when every token converts (also
    /// when there is none). On false `values` is to be ignored.
    bool ParseLine(std::string const& line, std::vector<double>& values,
                   std::vector<std::string>& tokens) const;

    /// Replaces `tokens` with the white-space separated tokens of `line`.
    void SplitString(std::string const& line, std::vector<std::string>& tokens) const;

    std::string mFileName;
    std::vector<std::string> mHeader;        ///< column names; its size is the column count
    std::vector<std::vector<double>> mRows;  ///< one entry per data line, one value per column
};
