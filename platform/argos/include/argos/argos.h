// Argos: the command-line parser of the board-support and FIX tools.
//
// A parser is declared once (program name, about text, options, positional
// arguments) and parses any number of word lists without changing itself.
// A refused command line writes "<program>: <message>" and the usage on
// standard error and ends the process with status 64; a help option writes
// the help text on standard output and ends it with status 0.
//
//   static const auto parser = argos::ArgumentParser("qorl-bsp board")
//       .about("Display and manage board hardware.")
//       .add(argos::Option{"-h", "--help"}.help("Show help text").type(argos::OptionType::STOP))
//       .add(argos::Option{"-c", "--color"}.argument("color").help("..."))
//       .add(argos::Argument("command").help("..."))
//       .ignore_undefined_arguments(true)
//       .ignore_undefined_options(true)
//       .move();
//   argos::ParsedArguments args = parser.parse(argc, argv);
//   std::string color = args.value("--color").as_string("auto");
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace argos {

// Exit statuses of the process when the parser ends it.
inline constexpr int error_exit_code = 64;
inline constexpr int help_exit_code = 0;

enum class OptionType {
    // An ordinary flag or an option with a value.
    NORMAL = 0,
    // Writes the parser's help text and ends the process with status 0.
    HELP = 1,
    // Ends the parsing where it stands: it is recorded as present (and as
    // the result's stop option), nothing is written, the later words are
    // left unprocessed and missing arguments are not reported.
    STOP = 2,
};

enum class OptionOperation {
    // Each occurrence replaces the value (a flag's value is "1").
    ASSIGN = 0,
    // Each occurrence adds its value to the list.
    APPEND = 1,
};

// An option with one or more names ("-c", "--color"). With an argument name it
// takes a value: "--color never", "-c never" or "--color=never".
class Option {
  public:
    Option(std::initializer_list<std::string_view> flags);

    Option& help(std::string_view text);
    // The value's name in help texts; an option without one is a flag.
    Option& argument(std::string_view name);
    Option& type(OptionType type);
    Option& operation(OptionOperation operation);

    const std::vector<std::string>& flags() const { return flags_; }
    const std::string& help() const { return help_; }
    const std::string& argument() const { return argument_; }
    OptionType type() const { return type_; }
    OptionOperation operation() const { return operation_; }

  private:
    std::vector<std::string> flags_;
    std::string help_;
    std::string argument_;
    OptionType type_ = OptionType::NORMAL;
    OptionOperation operation_ = OptionOperation::ASSIGN;
};

// A positional argument: one word by default.
class Argument {
  public:
    explicit Argument(std::string_view name);

    // Its first line also follows the refusal of a missing argument.
    Argument& help(std::string_view text);
    // Zero or one word instead of exactly one.
    Argument& optional(bool optional = true);
    // Exactly n words, or from min to max words.
    Argument& count(std::size_t n);
    Argument& count(std::size_t min, std::size_t max);

    const std::string& name() const { return name_; }
    const std::string& help() const { return help_; }
    std::size_t min_count() const { return min_; }
    std::size_t max_count() const { return max_; }

  private:
    std::string name_;
    std::string help_;
    std::size_t min_ = 1;
    std::size_t max_ = 1;
};

using Arg = Argument;
using Opt = Option;

namespace detail {
struct parser_data;
}

// One value of a name in a parse result: absent when the option or argument
// was not given.
class ArgumentValue {
  public:
    ArgumentValue(std::optional<std::string> value, std::string name,
                  std::shared_ptr<const detail::parser_data> parser);

    bool has_value() const { return value_.has_value(); }
    const std::optional<std::string>& value() const { return value_; }

    std::string as_string(std::string_view default_value = {}) const;
    // The whole word read as a number in the base (0: a "0x" prefix gives
    // hexadecimal, a leading 0 octal, else decimal). A word that does not
    // read whole, or does not fit, is refused like a bad command line.
    std::uint64_t as_uint64(std::uint64_t default_value = 0, int base = 10) const;
    std::int64_t as_int64(std::int64_t default_value = 0, int base = 10) const;
    int as_int(int default_value = 0, int base = 10) const;

  private:
    std::optional<std::string> value_;
    std::string name_;
    std::shared_ptr<const detail::parser_data> parser_;
};

// Every value of a name, in the order given.
class ArgumentValues {
  public:
    ArgumentValues(std::vector<std::string> values, std::string name,
                   std::shared_ptr<const detail::parser_data> parser);

    bool empty() const { return values_.empty(); }
    std::size_t size() const { return values_.size(); }
    std::vector<ArgumentValue> values() const;
    const std::vector<std::string>& as_strings() const { return values_; }
    // Each value cut at every separator (empty parts kept), in order.
    ArgumentValues split(char separator) const;

  private:
    std::vector<std::string> values_;
    std::string name_;
    std::shared_ptr<const detail::parser_data> parser_;
};

class ParsedArguments {
  public:
    ParsedArguments();

    // Whether an option (by any of its names) or an argument (by its name)
    // was given. A name the parser does not declare was not given.
    bool has(std::string_view name) const;
    // The last value given; empty for a flag that was not given.
    ArgumentValue value(std::string_view name) const;
    ArgumentValues values(std::string_view name) const;

    // The words that no declaration took, in their order: undefined options
    // and surplus arguments of a parser that ignores them, and every word
    // after a stop option.
    std::vector<std::string> unprocessed_arguments() const;
    // The flag of the stop option that ended the parsing, as written.
    std::optional<std::string> stop_option() const;

    // Removes the words this parse consumed from the argument vector it
    // parsed: argv[0] stays, then the unprocessed words in order. argc
    // becomes the new count; the entries after it are left as they were.
    void filter_parsed_arguments(int& argc, char**& argv) const;

  private:
    friend class ArgumentParser;
    struct entry {
        std::vector<std::string> values;
        std::size_t count = 0;
    };
    std::shared_ptr<const detail::parser_data> parser_;
    // One entry per option, then one per argument, in declaration order.
    std::vector<entry> entries_;
    // Index in the parsed word list, word.
    std::vector<std::pair<std::size_t, std::string>> unprocessed_;
    std::optional<std::string> stop_option_;
};

class ArgumentParser {
  public:
    // With extract_filename, the name is the last component of a path
    // (a program's argv[0]).
    explicit ArgumentParser(std::string_view program_name = "UNINITIALIZED",
                            bool extract_filename = false);

    ArgumentParser& about(std::string_view text);
    ArgumentParser& add(Option option);
    ArgumentParser& add(Argument argument);
    // Undefined words are handed on as unprocessed words instead of being
    // refused. An undefined option never takes the next word.
    ArgumentParser& ignore_undefined_arguments(bool ignore);
    ArgumentParser& ignore_undefined_options(bool ignore);
    // The parser's own "-h, --help" (on by default); it is not added when
    // a declared option already has one of those names.
    ArgumentParser& add_help_option(bool add);
    ArgumentParser&& move() { return static_cast<ArgumentParser&&>(*this); }

    const std::string& program_name() const;

    // argv[0] is the program's path and is not parsed. The word "--" ends
    // the options: the words after it are arguments. A parser that ignores
    // undefined words hands "--" on with them.
    ParsedArguments parse(int argc, char** argv) const;
    ParsedArguments parse(const std::vector<std::string_view>& words) const;
    ParsedArguments parse(const std::vector<std::string>& words) const;

    // The help text, on standard output.
    void write_help_text() const;

  private:
    detail::parser_data& edit();
    std::shared_ptr<const detail::parser_data> finished() const;

    std::shared_ptr<detail::parser_data> data_;
};

}  // namespace argos
