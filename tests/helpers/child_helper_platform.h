#pragma once

#include <string>
#include <vector>

// What the test child does differently on each platform. Text is UTF-8 throughout.
namespace child_helper {

std::vector<std::string> arguments(int argc, char** argv);
// stream: 1 for standard output, 2 for standard error. Exits with 90 when the write fails.
void write_all(int stream, const std::string& data);
void sleep_ms(long milliseconds);
std::string environment_value(const std::string& name);  // "(unset)" when not set
std::string current_folder();
// What the "fds" step prints before "fds-end": whatever of its parent the child holds that it
// should not. POSIX: each open descriptor above 2. Windows: nothing here; the "handle" step
// looks for one particular handle instead.
std::string inherited_descriptors();
// Whether the handle with this number is open in the child and names the file path
// (Windows; elsewhere always false).
bool holds_handle_to(const std::string& number, const std::string& path);
// Starts a sleeping child of our own that holds none of our output; returns its pid.
long start_grandchild(const std::string& self);
void ignore_terminate();
long process_id();
[[noreturn]] void crash();

}  // namespace child_helper
