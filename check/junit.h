// The run as JUnit XML (--junit FILE), the form that CI services show: one
// testsuite, with one testcase for each case's row and for each section.
#pragma once

#include "report.h"

#include <string>
#include <string_view>
#include <vector>

namespace tqcheck {

// The run's rows and sections; `library` as a property of the suite, and
// `seconds` the whole run's time.
std::string junit_xml(const std::vector<Row> &rows, const std::vector<Section> &sections,
                      const std::string &library, double seconds);

// `text` as XML 1.0 holds it, in an element or a quoted attribute: markup
// and the tab and line ends as references, and every byte that is not
// UTF-8, and every character XML 1.0 cannot hold, as U+FFFD.
std::string xml_text(std::string_view text);

} // namespace tqcheck
