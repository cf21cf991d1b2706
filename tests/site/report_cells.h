#pragma once
// Reading a site report's HTML back in tests: the cells of a controller's summary row.

#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace reporttest {

inline std::string WithoutTags(const std::string& html) {
    std::string text = std::regex_replace(html, std::regex("<[^>]*>"), "");
    for (const auto& [entity, character] : std::vector<std::pair<const char*, const char*>>{
             {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}}) {
        text = std::regex_replace(text, std::regex(entity), character);
    }
    return text;
}

// The cells of the summary table's row of an address, as text.
inline std::vector<std::string> SummaryCells(const std::string& html, int address) {
    const std::size_t table = html.find("class=\"summary\"");
    const std::size_t end = html.find("</table>", table);
    const std::string body = html.substr(table, end - table);
    const std::string start = "<tr><td class=\"number\">" + std::to_string(address) + "</td>";
    const std::size_t row = body.find(start);
    if (row == std::string::npos) {
        return {};
    }
    const std::string line = body.substr(row, body.find("</tr>", row) - row);
    std::vector<std::string> cells;
    const std::regex cell("<td[^>]*>(.*?)</td>");
    for (auto it = std::sregex_iterator(line.begin(), line.end(), cell);
         it != std::sregex_iterator(); ++it) {
        cells.push_back(WithoutTags((*it)[1].str()));
    }
    return cells;
}

} // namespace reporttest
