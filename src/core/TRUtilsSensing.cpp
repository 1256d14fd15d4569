// TRUtils: the screenshot scale of a quality level and the bridge to the bundled scripts.
#include "core/TRUtils.h"
#include "platform/AppBundle.h"
#include "platform/ScriptRunner.h"

namespace tr {

double TRUtils::scaleForScreenshotQuality(std::int32_t quality, double backingScale) {
    double factor = 0.5;
    switch (quality) {
    case 0:
        factor = 0.25;
        break;
    case 1:
        factor = 0.5;
        break;
    case 2:
        factor = 1.0;
        break;
    default:
        factor = 0.5;
        break;
    }
    return factor / backingScale;
}

std::optional<std::string> TRUtils::executeLuaScript(const AppBundle& bundle, ScriptRunner& runner,
                                                     const std::string& name, const std::string& functionName,
                                                     const std::vector<std::string>& arguments,
                                                     TRError& error) {
    error = TRError{};
    std::optional<std::string> path = bundle.pathForResource(name, "lua", "scripts");
    if (!path) {
        error = scriptError(kScriptNotFound, "Script with name " + name + " not found in main bundle.");
        return std::nullopt;
    }
    const std::string handler = asciiLowercase(functionName);
    TRError runnerError;
    std::optional<std::string> result = runner.runHandler(*path, handler, arguments, runnerError);
    if (!result) {
        // The caller relies on an error whenever there is no result.
        if (runnerError.domain.empty()) {
            runnerError = scriptError(kScriptHandlerFailed,
                                      "Script " + name + " gave no result for handler " + handler + ".");
        }
        error = std::move(runnerError);
    }
    return result;
}

} // namespace tr
