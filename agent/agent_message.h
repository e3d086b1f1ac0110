/* The agent's one-line messages on standard error: "veltraagent: TEXT". */
#ifndef VT_AGENT_MESSAGE_H
#define VT_AGENT_MESSAGE_H

/* Prints the formatted text as one line (cut at 2047 bytes) and flushes. */
void agentMessage(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
