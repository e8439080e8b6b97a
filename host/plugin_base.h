// Instance base classes: the parameter records the host reads (CFFGLPluginManager) and the
// per-instance operations plugMain routes to (CFFGLPlugin).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "abi/ffgl.h"

struct ParamElement {
    std::string name;
    float value = 0.0f;
};

struct ParamRecord {
    uint32_t id = 0;
    std::string name;
    std::string displayName;
    uint32_t type = ffgl::kTypeStandard;
    std::vector<ParamElement> elements;
    std::vector<int32_t> separators;
    uint32_t usage = 0;
    uint8_t visible = 1;
    float rangeMin = 0.0f;
    float rangeMax = 1.0f;
    float defaultValue = 0.0f;
    std::string defaultText;
    std::vector<std::string> fileExtensions;
    uint64_t pendingEvents = 0;
    std::string group;
};

class CFFGLPluginManager {
public:
    explicit CFFGLPluginManager(bool supportsTopLeftOrientation = false)
        : supportsTopLeft_(supportsTopLeftOrientation) {}
    virtual ~CFFGLPluginManager() = default;

    CFFGLPluginManager(const CFFGLPluginManager&) = delete;
    CFFGLPluginManager& operator=(const CFFGLPluginManager&) = delete;

    size_t recordCount() const { return records_.size(); }
    // Linear search by ID; null when no record has it.
    ParamRecord* findRecord(uint32_t id);
    const ParamRecord* findRecord(uint32_t id) const;
    std::vector<ParamRecord>& records() { return records_; }
    const std::vector<ParamRecord>& records() const { return records_; }

    int32_t minInputs() const { return minInputs_; }
    int32_t maxInputs() const { return maxInputs_; }
    bool supportsHostTime() const { return supportsHostTime_; }
    bool supportsTopLeftOrientation() const { return supportsTopLeft_; }

    void setDisplayName(uint32_t index, const std::string& text, bool notify);
    void setVisible(uint32_t index, bool visible, bool notify);
    void raiseEvents(uint32_t index, uint64_t bits);

protected:
    void setInputCounts(int32_t minimum, int32_t maximum) {
        minInputs_ = minimum;
        maxInputs_ = maximum;
    }

    std::vector<ParamRecord> records_;

private:
    int32_t minInputs_ = 0;
    int32_t maxInputs_ = 0;
    bool supportsHostTime_ = true;
    bool supportsTopLeft_ = false;
    uint32_t topLeftEnabled_ = 0;
};

class CFFGLPlugin : public CFFGLPluginManager {
public:
    CFFGLPlugin() : CFFGLPluginManager(false) {}
    ~CFFGLPlugin() override = default;

    virtual ffgl::FFResult glAttach(const ffgl::Viewport& viewport);
    virtual ffgl::FFResult glDetach();
    virtual ffgl::FFResult valueDisplayText(uint32_t index);
    virtual ffgl::FFResult storeNumber(uint32_t index, float value);
    virtual ffgl::FFResult storeText(uint32_t index, const char* text);
    virtual float readNumber(uint32_t index);
    virtual ffgl::FFResult readText(uint32_t index);
    virtual ffgl::FFResult drawFrame(const ffgl::FrameInput* input);
    virtual ffgl::FFResult storeHostTime(double seconds);
    virtual void storeBeat(float bpm, float barPhase);
    virtual void storeHostIdentity(const char* name, const char* version);
    virtual void storeSampleRate(int32_t rate);
    virtual void beforeEventPoll() {}
    virtual ffgl::FFResult inputState(uint32_t index);
    virtual const char* shortNameText() { return nullptr; }
    virtual ffgl::FFResult onConnect() { return ffgl::FF_SUCCESS; }
    virtual ffgl::FFResult onDisconnect() { return ffgl::FF_SUCCESS; }
    virtual ffgl::FFResult storeViewport(const ffgl::Viewport& viewport);

    // Answers FF_FAIL for a frame that cannot be drawn, after saying why: where (the step of
    // the frame) and what was wrong, through the diagnostic channels. Each reason is said once
    // per instance; a host that repeats the same bad frame is not flooded. The GL error queue is
    // left alone: an error the host left there is the host's to read.
    ffgl::FFResult refuseFrame(const std::string& where, const std::string& why);

    bool connected = false;
    CFFGLPluginManager* parameterSource = nullptr;

    const ffgl::Viewport& viewport() const { return viewport_; }
    float bpm() const { return bpm_; }
    float barPhase() const { return barPhase_; }
    double hostTime() const { return hostTime_; }
    const std::string& hostName() const { return hostName_; }
    const std::string& hostVersion() const { return hostVersion_; }
    bool hasSampleRate() const { return hasSampleRate_; }
    int32_t sampleRate() const { return sampleRate_; }

protected:
    ffgl::Viewport viewport_{0, 0, 0, 0};
    float bpm_ = 120.0f;
    float barPhase_ = 0.0f;
    std::string hostName_;
    std::string hostVersion_;
    double hostTime_ = 0.0;
    int32_t sampleRate_ = 0;
    bool hasSampleRate_ = false;

private:
    std::vector<std::string> refusals_;  // the reasons already said
};

// The name that starts the plug-in's messages (the plug-in's name, set when the library loads).
void setMessageName(const std::string& name);
const std::string& messageName();

// The process-wide 16-byte buffer behind parameter display texts. Prints a value with "%f"
// and keeps the text NUL-terminated (at most 15 characters), zero-filled beyond it.
const char* printDisplayValue(float value);
