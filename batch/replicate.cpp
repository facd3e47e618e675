#include "replicate.h"

#include <exception>
#include <memory>
#include <new>

namespace batch {

void RunReplicate(const std::vector<TCommand>& commands, const TRunSettings& settings, unsigned threads,
                  TRunLog& log)
{
    try {
        const auto runner = std::make_unique<TRunner>(log, settings);
        runner->Kolonia.SetThreadBudget(threads);
        if (!runner->Run(commands))
            log.Failed = true;
        log.ShortOfMemory = runner->End == TRunEnd::OutOfMemory;
    } catch (const std::bad_alloc&) {
        // Said once the log is passed on: saying it now could need the memory there is not.
        log.OutOfMemory = true;
        log.ShortOfMemory = true;
        log.Failed = true;
    } catch (const std::exception& error) {
        log.Failed = true;
        try {
            log.Fault = error.what();
        } catch (const std::bad_alloc&) {
            log.OutOfMemory = true;
            log.ShortOfMemory = true;
        }
    }
}

} // namespace batch
