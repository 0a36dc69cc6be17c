// The agent's exit status: what a scheduler learns of the run.
#pragma once

enum class ExitStatus {
    Completed = 0,    // the completion mark was written
    NotCompleted = 1, // a job was read but did not complete
    NoJob = 2,        // no job to run, or a usage error
};
