// Internal hooks of the message queues.
#pragma once

namespace tgt::msg {

// Forgets how many queues the process has created, so a test can check the
// lifetime limit from a known start. Live queues stay as they are.
void ResetQueueCounterForTest();

}  // namespace tgt::msg
