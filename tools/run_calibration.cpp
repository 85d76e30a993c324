#include "run_calibration.h"

#include "cancellation.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "progress_bar.h"

void cfRunCalibration(const std::string& label, const std::function<void()>& operation) {
    cfInstallCancelHandler();
    ccProgressBar stage(label);
    if (!cfStderrIsTerminal()) {
        // No bar to feed: the stage's line at the end is all, and the estimation pass is saved.
        operation();
    } else {
        ccProgressSession session;
        bool estimated = true;
        try {
            session.estimate(operation);
        } catch (const ccOperationCancelled&) {
            throw;
        } catch (...) {
            // The estimation pass only sizes the bar; a failure there is reported by the real
            // run, which goes ahead without a bar.
            estimated = false;
        }
        if (estimated) {
            session.run(operation, [&stage](double fraction) { stage.update(fraction); });
        } else {
            operation();
        }
    }
    if (cfCancelRequested()) {
        throw ccOperationCancelled();
    }
    stage.finish();
}
