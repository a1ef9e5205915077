/*
 * Holds fixed log texts as compile-time constants and lists them again in one table of name and
 * text pairs. The constants are views of string literals, so they need no allocation and stay
 * valid for the whole run. The table is filled through a macro that takes both the name and the
 * text from the constant itself, so an edited text reaches the table unaided. A new message needs
 * its constant, a table entry in the same position and a higher array size.
 */
#pragma once

// The named message texts of the log catalogue, plain ASCII, grouped by prefix.

#include <array>
#include <string_view>

namespace dorvella::log_messages {

// System
inline constexpr std::string_view SYSTEM_INITIALIZING = "Initializing Dorvella Tool...";
// The tool's name is spelled out in each of the four system texts, so a change of name has to be
// made in all of them.
inline constexpr std::string_view SYSTEM_READY = "Dorvella Tool is ready";
inline constexpr std::string_view SYSTEM_SHUTTING_DOWN = "Shutting down Dorvella Tool...";
// Differs from the text before it in marking the end of the shutdown, not its beginning; a log
// with only the earlier one shows a shutdown that was not reported as finished.
inline constexpr std::string_view SYSTEM_SHUTDOWN_COMPLETE = "Dorvella Tool shut down";

// Success
inline constexpr std::string_view SUCCESS_CORE_CONTAINER = "Core container initialized";
// The texts have no placeholders. A path, a count or another detail has to be added by the caller,
// for example through the record's extra fields.
inline constexpr std::string_view SUCCESS_CONFIG_LOADED = "Configuration loaded";
inline constexpr std::string_view SUCCESS_CONFIG_SAVED = "Configuration saved";
// Pairs with ERROR_AI_SERVICES_FAILED, the text for the opposite outcome.
inline constexpr std::string_view SUCCESS_AI_SERVICES = "AI services initialized";
inline constexpr std::string_view SUCCESS_AUTH_MANAGER = "Authentication manager initialized";
inline constexpr std::string_view SUCCESS_LOGIN = "Login completed";
inline constexpr std::string_view SUCCESS_LOGOUT = "Logout completed";
inline constexpr std::string_view SUCCESS_FLOATING_WINDOW = "Floating window initialized";
inline constexpr std::string_view SUCCESS_SYSTEM_TRAY = "System tray initialized";
inline constexpr std::string_view SUCCESS_HOTKEYS_REGISTERED = "Hotkeys registered";
inline constexpr std::string_view SUCCESS_CALLBACK_SERVER = "Callback server started";
inline constexpr std::string_view SUCCESS_URL_SCHEME = "URL scheme registered";
// One of three texts about the same work: INFO_PROCESSING_TEXT for the start, this one for success
// and ERROR_PROCESSING_FAILED for failure.
inline constexpr std::string_view SUCCESS_TEXT_PROCESSED = "Text processed";
inline constexpr std::string_view SUCCESS_TEXT_INJECTED = "Text injected";

// Errors
inline constexpr std::string_view ERROR_CORE_CONTAINER_FAILED =
    "Failed to initialize core container";
// Loading, saving and validity have separate texts, so a log search can tell a configuration that
// failed to load from one reported as invalid.
inline constexpr std::string_view ERROR_CONFIG_LOAD_FAILED = "Failed to load configuration";
inline constexpr std::string_view ERROR_CONFIG_SAVE_FAILED = "Failed to save configuration";
inline constexpr std::string_view ERROR_CONFIG_INVALID = "Configuration is invalid";
inline constexpr std::string_view ERROR_AI_SERVICES_FAILED = "Failed to initialize AI services";
inline constexpr std::string_view ERROR_AI_REQUEST_FAILED = "AI request failed";
// A timeout has its own wording, so a search for "AI request failed" does not find it.
inline constexpr std::string_view ERROR_AI_TIMEOUT = "AI request timed out";
inline constexpr std::string_view ERROR_MODEL_NOT_FOUND = "Model not found";
inline constexpr std::string_view ERROR_AGENT_NOT_FOUND = "Agent not found";
// WARNING_NO_CREDENTIALS has the same ending but another text. The prefix is part of the key: a
// lookup by name has to use the whole name.
inline constexpr std::string_view ERROR_NO_CREDENTIALS = "No credentials available";
inline constexpr std::string_view ERROR_AUTH_FAILED = "Authentication failed";
inline constexpr std::string_view ERROR_SESSION_LOAD_FAILED = "Failed to load session";
inline constexpr std::string_view ERROR_SESSION_SAVE_FAILED = "Failed to save session";
inline constexpr std::string_view ERROR_FLOATING_WINDOW_FAILED =
    "Failed to initialize floating window";
inline constexpr std::string_view ERROR_SYSTEM_TRAY_FAILED = "Failed to initialize system tray";
// Reports a missing tray, whereas the text before it reports a tray that could not be set up.
inline constexpr std::string_view ERROR_TRAY_UNAVAILABLE = "System tray is not available";
inline constexpr std::string_view ERROR_HOTKEY_REGISTRATION_FAILED = "Failed to register hotkeys";
// Kept apart from the hotkey text above, so the log shows which of the two steps failed.
inline constexpr std::string_view ERROR_HOOK_INSTALL_FAILED = "Failed to install keyboard hook";
inline constexpr std::string_view ERROR_CALLBACK_SERVER_FAILED = "Failed to start callback server";
inline constexpr std::string_view ERROR_URL_SCHEME_FAILED = "Failed to register URL scheme";
// Means that the check itself failed. When the check finds another instance, the text is
// INFO_EXISTING_INSTANCE.
inline constexpr std::string_view ERROR_INSTANCE_CHECK_FAILED =
    "Failed to check for a running instance";
inline constexpr std::string_view ERROR_TEXT_INJECTION_FAILED = "Failed to inject text";
// Does not say which clipboard operation failed; the caller has to supply that.
inline constexpr std::string_view ERROR_CLIPBOARD_FAILED = "Clipboard operation failed";
inline constexpr std::string_view ERROR_PROCESSING_FAILED = "Text processing failed";
inline constexpr std::string_view ERROR_VOICE_FAILED = "Voice service failed";
inline constexpr std::string_view ERROR_AUDIO_DEVICE_FAILED = "Audio device failed";
inline constexpr std::string_view ERROR_SETTINGS_DIALOG_FAILED = "Failed to open settings dialog";
// Says nothing about the cause, so it is of use mainly with an exception text attached to the
// record.
inline constexpr std::string_view ERROR_UNEXPECTED = "Unexpected error";

// Warnings
inline constexpr std::string_view WARNING_NO_CREDENTIALS = "No AI credentials configured";
// Names neither the operation nor the time taken. PerformanceLogger builds its own "completed"
// text and does not use this one.
inline constexpr std::string_view WARNING_SLOW_OPERATION = "Operation took longer than expected";
inline constexpr std::string_view WARNING_CONFIG_DEFAULTS = "Using default configuration values";

// Information
inline constexpr std::string_view INFO_LOADING_CONFIG = "Loading configuration...";
inline constexpr std::string_view INFO_STARTING_SERVICES = "Starting services...";
// This text and the next have no trailing dots, unlike "Processing text...", so the dots are no
// dependable sign of work in progress.
inline constexpr std::string_view INFO_SHOWING_WINDOW = "Showing floating window";
inline constexpr std::string_view INFO_HIDING_WINDOW = "Hiding floating window";
inline constexpr std::string_view INFO_PROCESSING_TEXT = "Processing text...";
inline constexpr std::string_view INFO_MODEL_SWITCHED = "Model switched";
inline constexpr std::string_view INFO_SETTINGS_OPENED = "Settings dialog opened";
inline constexpr std::string_view INFO_SETTINGS_APPLIED = "Settings applied";
inline constexpr std::string_view INFO_LOGIN_STARTED = "Login started in the browser";
inline constexpr std::string_view INFO_CALLBACK_RECEIVED = "Authentication callback received";
// Information and not an error: the text describes a state that was found, not a step that failed.
inline constexpr std::string_view INFO_EXISTING_INSTANCE = "Another instance is already running";

// One table row. `name` is the constant's identifier as text, made by the macro's # operator, and
// `text` is its value: SYSTEM_READY gives "SYSTEM_READY" and "Dorvella Tool is ready". Both
// members view static storage, so rows can be copied freely. If the array size were raised without
// a new entry, the last row would hold two empty views.
struct NamedMessage {
    std::string_view name;
    std::string_view text;
};

// The whole catalogue, in the order above.
inline constexpr std::array<NamedMessage, 60> ALL = {{
#define DORVELLA_MESSAGE(name) \
    NamedMessage {             \
#name, name            \
    }
    DORVELLA_MESSAGE(SYSTEM_INITIALIZING),
    DORVELLA_MESSAGE(SYSTEM_READY),
    DORVELLA_MESSAGE(SYSTEM_SHUTTING_DOWN),
    DORVELLA_MESSAGE(SYSTEM_SHUTDOWN_COMPLETE),
    DORVELLA_MESSAGE(SUCCESS_CORE_CONTAINER),
    DORVELLA_MESSAGE(SUCCESS_CONFIG_LOADED),
    DORVELLA_MESSAGE(SUCCESS_CONFIG_SAVED),
    DORVELLA_MESSAGE(SUCCESS_AI_SERVICES),
    DORVELLA_MESSAGE(SUCCESS_AUTH_MANAGER),
    DORVELLA_MESSAGE(SUCCESS_LOGIN),
    DORVELLA_MESSAGE(SUCCESS_LOGOUT),
    DORVELLA_MESSAGE(SUCCESS_FLOATING_WINDOW),
    DORVELLA_MESSAGE(SUCCESS_SYSTEM_TRAY),
    DORVELLA_MESSAGE(SUCCESS_HOTKEYS_REGISTERED),
    DORVELLA_MESSAGE(SUCCESS_CALLBACK_SERVER),
    DORVELLA_MESSAGE(SUCCESS_URL_SCHEME),
    DORVELLA_MESSAGE(SUCCESS_TEXT_PROCESSED),
    DORVELLA_MESSAGE(SUCCESS_TEXT_INJECTED),
    DORVELLA_MESSAGE(ERROR_CORE_CONTAINER_FAILED),
    DORVELLA_MESSAGE(ERROR_CONFIG_LOAD_FAILED),
    DORVELLA_MESSAGE(ERROR_CONFIG_SAVE_FAILED),
    DORVELLA_MESSAGE(ERROR_CONFIG_INVALID),
    DORVELLA_MESSAGE(ERROR_AI_SERVICES_FAILED),
    DORVELLA_MESSAGE(ERROR_AI_REQUEST_FAILED),
    DORVELLA_MESSAGE(ERROR_AI_TIMEOUT),
    DORVELLA_MESSAGE(ERROR_MODEL_NOT_FOUND),
    DORVELLA_MESSAGE(ERROR_AGENT_NOT_FOUND),
    DORVELLA_MESSAGE(ERROR_NO_CREDENTIALS),
    DORVELLA_MESSAGE(ERROR_AUTH_FAILED),
    DORVELLA_MESSAGE(ERROR_SESSION_LOAD_FAILED),
    DORVELLA_MESSAGE(ERROR_SESSION_SAVE_FAILED),
    DORVELLA_MESSAGE(ERROR_FLOATING_WINDOW_FAILED),
    DORVELLA_MESSAGE(ERROR_SYSTEM_TRAY_FAILED),
    DORVELLA_MESSAGE(ERROR_TRAY_UNAVAILABLE),
    DORVELLA_MESSAGE(ERROR_HOTKEY_REGISTRATION_FAILED),
    DORVELLA_MESSAGE(ERROR_HOOK_INSTALL_FAILED),
    DORVELLA_MESSAGE(ERROR_CALLBACK_SERVER_FAILED),
    DORVELLA_MESSAGE(ERROR_URL_SCHEME_FAILED),
    DORVELLA_MESSAGE(ERROR_INSTANCE_CHECK_FAILED),
    DORVELLA_MESSAGE(ERROR_TEXT_INJECTION_FAILED),
    DORVELLA_MESSAGE(ERROR_CLIPBOARD_FAILED),
    DORVELLA_MESSAGE(ERROR_PROCESSING_FAILED),
    DORVELLA_MESSAGE(ERROR_VOICE_FAILED),
    DORVELLA_MESSAGE(ERROR_AUDIO_DEVICE_FAILED),
    DORVELLA_MESSAGE(ERROR_SETTINGS_DIALOG_FAILED),
    DORVELLA_MESSAGE(ERROR_UNEXPECTED),
    DORVELLA_MESSAGE(WARNING_NO_CREDENTIALS),
    DORVELLA_MESSAGE(WARNING_SLOW_OPERATION),
    DORVELLA_MESSAGE(WARNING_CONFIG_DEFAULTS),
    DORVELLA_MESSAGE(INFO_LOADING_CONFIG),
    DORVELLA_MESSAGE(INFO_STARTING_SERVICES),
    DORVELLA_MESSAGE(INFO_SHOWING_WINDOW),
    DORVELLA_MESSAGE(INFO_HIDING_WINDOW),
    DORVELLA_MESSAGE(INFO_PROCESSING_TEXT),
    DORVELLA_MESSAGE(INFO_MODEL_SWITCHED),
    DORVELLA_MESSAGE(INFO_SETTINGS_OPENED),
    DORVELLA_MESSAGE(INFO_SETTINGS_APPLIED),
    DORVELLA_MESSAGE(INFO_LOGIN_STARTED),
    DORVELLA_MESSAGE(INFO_CALLBACK_RECEIVED),
    DORVELLA_MESSAGE(INFO_EXISTING_INSTANCE),
#undef DORVELLA_MESSAGE
}};

}  // namespace dorvella::log_messages
