#include "sensing/TRSensor.h"

#include "core/TRLog.h"

namespace tr {

TRSensor::TRSensor(TRSensorDelegateProtocol* delegate, std::string sensorID, std::string name)
    : m_delegate(delegate), m_sensorID(std::move(sensorID)), m_name(std::move(name)) {}

TRSensor::~TRSensor() = default;

void TRSensor::stopBeforeDestruction() {
    if (m_active) {
        unregisterForEvents(nullptr);
        m_active = false;
    }
}

bool TRSensor::startRecordingEvents() {
    if (m_active) {
        return false;
    }
    if (!registerForEvents()) {
        TRLog("Other", kTRLogError, "ERROR: could not register sensor '%@' for events!", m_name);
        return false;
    }
    m_active = true;
    return true;
}

void TRSensor::stopRecordingEvents(std::function<void(bool)> finished) {
    if (!m_active) {
        if (finished) {
            finished(true);
        }
        return;
    }
    ++m_pendingStops;
    unregisterForEvents([this, finished = std::move(finished)](bool success) {
        --m_pendingStops;
        if (success) {
            m_active = false;
        } else {
            TRLog("Other", kTRLogError, "ERROR: could not unregister sensor '%@' for events!", m_name);
        }
        if (finished) {
            finished(success);
        }
    });
}

} // namespace tr
