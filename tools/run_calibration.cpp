#include "run_calibration.h"

#include "cancellation.h"
#include "platform/base/exception.h"
#include "platform/core/progress.h"
#include "progress_bar.h"

void cfRunCalibration(const std::string& label, const std::function<void()>& operation) {
    cfInstallCancelHandler();
    if (!cfStderrIsTerminal()) {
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
            ccProgressBar bar(label);
            session.run(operation, [&bar](double fraction) { bar.update(fraction); });
        } else {
            operation();
        }
    }
    if (cfCancelRequested()) {
        throw ccOperationCancelled();
    }
}
