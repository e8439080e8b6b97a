/*
 * Gives option parameters their setter: the host's float picks an element, and that element's
 * label and value are cached so currentLabel() and currentElementValue() need no lookup.
 */
#include "runtime/params.h"

#include <cmath>

namespace ffglqs {

ParamOption::ParamOption(std::string name, std::vector<Element> elements, size_t initialIndex)
    : Param(std::move(name), ffgl::kTypeOption, 0.0f), elements_(std::move(elements)) {
    set(static_cast<float>(initialIndex));
}

void ParamOption::set(float value) {
    // Truncated toward zero; NaN and values outside the element list select element 0.
    size_t current = 0;
    value_ = 0.0f;
    // The -1 bound lets fractions such as -0.5 truncate to element 0 and keep their own value; 2.7
    // with three elements selects element 2 and value_ stays 2.7.
    if (value > -1.0f && value < static_cast<float>(elements_.size())) {
        const auto k = static_cast<long long>(value);
        if (k >= 0 && static_cast<size_t>(k) < elements_.size()) {
            current = static_cast<size_t>(k);
            value_ = value;
        }
    }
    // With an empty element list nothing is selected, so the label is cleared and the value is 0.
    if (current < elements_.size()) {
        currentLabel_ = elements_[current].label;
        currentElementValue_ = elements_[current].value;
    } else {
        currentLabel_.clear();
        currentElementValue_ = 0.0f;
    }
}

}  // namespace ffglqs
