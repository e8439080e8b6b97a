// Parameter objects: every value the user changes from the host. Held through shared handles
// in host index order by ffglqs::Plugin.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "abi/ffgl.h"

namespace ffglqs {

class Param {
public:
    Param(std::string name, uint32_t type = ffgl::kTypeStandard, float value = 0.0f)
        : value_(value), name_(std::move(name)), type_(type) {}
    virtual ~Param() = default;

    // Plugin::storeNumber sends every host number through here; ParamOption overrides it to pick
    // an element.
    virtual void set(float value) { value_ = value; }
    virtual float get() const { return value_; }

    const std::string& name() const { return name_; }
    uint32_t type() const { return type_; }

protected:
    // What readNumber returns and the uniform receives; for an option this is the host's float,
    // such as 2.7, not the element's own value.
    float value_;
    std::string name_;
    uint32_t type_;
};

// declareParam copies these into the host record as rangeMin and rangeMax.
struct Range {
    float min = 0.0f;
    float max = 1.0f;
};

class ParamRange : public Param {
public:
    // `integer` selects the integer host type, otherwise the standard type.
    ParamRange(std::string name, float value, Range range, bool integer = false)
        : Param(std::move(name), integer ? ffgl::kTypeInteger : ffgl::kTypeStandard, value), range_(range) {}
    Range range() const { return range_; }

private:
    Range range_;
};

class ParamOption : public Param {
public:
    struct Element {
        std::string label;
        // Read through currentElementValue(); the host sees each element's position instead, as
        // declareParam records it.
        float value = 0.0f;
    };

    ParamOption(std::string name, std::vector<Element> elements, size_t initialIndex = 0);
    void set(float value) override;

    const std::vector<Element>& elements() const { return elements_; }
    const std::string& currentLabel() const { return currentLabel_; }
    float currentElementValue() const { return currentElementValue_; }

private:
    std::vector<Element> elements_;
    std::string currentLabel_;
    float currentElementValue_ = 0.0f;
};

class ParamBool : public Param {
public:
    // Stored as 1 or 0; uploadParamUniforms sends any non-zero value as a true int.
    ParamBool(std::string name, bool value = false) : Param(std::move(name), ffgl::kTypeBoolean, value ? 1.0f : 0.0f) {}
};

class ParamEvent : public Param {
public:
    explicit ParamEvent(std::string name) : Param(std::move(name), ffgl::kTypeEvent, 0.0f) {}
};

// An event that reads as set during exactly one frame.
class ParamTrigger : public ParamEvent {
public:
    // drawFrame sets every trigger back to 0 after the draw, which is what ends it after one
    // frame.
    explicit ParamTrigger(std::string name) : ParamEvent(std::move(name)) {}
};

class ParamText : public Param {
public:
    ParamText(std::string name, std::string text = "", uint32_t type = ffgl::kTypeText)
        : Param(std::move(name), type, 0.0f), text_(std::move(text)) {}
    const std::string& text() const { return text_; }
    // A null pointer from the host is stored as an empty text.
    void setText(const char* text) { text_ = text ? text : ""; }

private:
    std::string text_;
};

class ParamFile : public ParamText {
public:
    // declareParam copies the extensions and the initial text into the parameter's host record.
    ParamFile(std::string name, std::vector<std::string> extensions, std::string text = "")
        : ParamText(std::move(name), std::move(text), ffgl::kTypeFile), extensions_(std::move(extensions)) {}
    const std::vector<std::string>& extensions() const { return extensions_; }

private:
    std::vector<std::string> extensions_;
};

// An audio spectrum: its bins arrive as the parameter's element values.
class ParamFFT : public Param {
public:
    // Starts with `bins` zeros; drawFrame overwrites them from the record each frame, and
    // storeSampleRate divides by their count for the bin width.
    ParamFFT(std::string name, size_t bins) : Param(std::move(name), ffgl::kTypeBuffer, 0.0f), bins_(bins, 0.0f) {}
    std::vector<float>& bins() { return bins_; }

private:
    std::vector<float> bins_;
};

using ParamHandle = std::shared_ptr<Param>;

}  // namespace ffglqs
