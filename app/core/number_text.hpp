#pragma once

#include <string>

namespace varnolo {

// Number texts as they appear in log lines, labels and archive files. Both are independent of the
// process locale.

// The shortest decimal text that reads back as the same double, with at least one digit after the
// point ("0.0", "12.5"), in exponent form with a sign and at least two exponent digits when the
// magnitude is non-zero and below 1e-4 or at least 1e16 ("1e-05", "1.5e+16"); "nan", "inf", "-inf".
std::string number_text(double value);

// Fixed notation with `decimals` digits after the point, correctly rounded from the exact binary
// value (an exact tie goes to the even digit: 0.25 with one decimal gives "0.2"); "nan", "inf", "-inf".
std::string fixed_text(double value, int decimals);

}  // namespace varnolo
