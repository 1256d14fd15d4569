
class TavrinXExtension {
    enable() {
        this._reporter = new TavrinFocusReporter();
        this._reporter.enable();
    }

    disable() {
        this._reporter.disable();
        this._reporter = null;
    }
}

// eslint-disable-next-line no-unused-vars
function init() {
    return new TavrinXExtension();
}
