
export default class TavrinXExtension extends Extension {
    enable() {
        this._reporter = new TavrinFocusReporter();
        this._reporter.enable();
    }

    disable() {
        this._reporter.disable();
        this._reporter = null;
    }
}
