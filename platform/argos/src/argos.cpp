/*
 * Matches command words against declared options and positional arguments and converts the values
 * found to text or numbers. The declarations sit in one parser_data block that a parser and its
 * results hold through shared pointers; edit() copies it before a change if it is shared. parse()
 * walks the words once to settle the options, then deals the collected positional words out to the
 * arguments. Results keep the block to look names up later and to refuse a bad number with the
 * program's usage. Rejected declarations throw, while a refused command line ends in refuse(),
 * which does not return.
 */
#include "argos/argos.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <type_traits>

#include "qorl/stdout/stdout.h"

namespace argos {

namespace detail {

// Everything a parser declares. The position of an option or argument in its vector also fixes its
// place in ParsedArguments::entries_, so a block that a result holds must not change after the
// parse.
struct parser_data {
    std::string program_name;
    std::string about;
    std::vector<Option> options;
    std::vector<Argument> arguments;
    bool ignore_undefined_arguments = false;
    bool ignore_undefined_options = false;
    // Not the last word: finished() leaves the help option out when "-h" or "--help" is already
    // declared.
    bool add_help_option = true;

    // Index of the option that has this name, or -1.
    int find_option(std::string_view flag) const {
        for (std::size_t i = 0; i < options.size(); ++i) {
            const auto& flags = options[i].flags();
            if (std::find(flags.begin(), flags.end(), flag) != flags.end()) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    int find_argument(std::string_view name) const {
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            if (arguments[i].name() == name) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    // Entry of a parse result: options first, then arguments.
    int find_entry(std::string_view name) const {
        if (int option = find_option(name); option >= 0) {
            return option;
        }
        if (int argument = find_argument(name); argument >= 0) {
            // With four options and one argument, the argument's entry is 4 + 0 = 4.
            return static_cast<int>(options.size()) + argument;
        }
        return -1;
    }
};

namespace {

std::string option_label(const Option& option) {
    std::string label;
    for (const auto& flag : option.flags()) {
        label += (label.empty() ? "" : ", ") + flag;
    }
    if (!option.argument().empty()) {
        label += " <" + option.argument() + ">";
    }
    return label;
}

std::string argument_label(const Argument& argument) {
    std::string label = "<" + argument.name() + ">";
    if (argument.max_count() > 1) {
        label += " ...";
    }
    return label;
}

// Builds the one line that refusals and the help text share. An option shows its first name alone,
// with dots after the bracket when its values are appended; an argument is bracketed when its
// minimum is 0.
std::string usage(const parser_data& data) {
    std::string text = data.program_name;
    for (const Option& option : data.options) {
        text += " [" + option.flags().front();
        if (!option.argument().empty()) {
            text += " <" + option.argument() + ">";
        }
        text += "]";
        if (option.operation() == OptionOperation::APPEND) {
            text += "...";
        }
    }
    for (const Argument& argument : data.arguments) {
        const std::string label = argument_label(argument);
        text += " " + (argument.min_count() == 0 ? "[" + label + "]" : label);
    }
    return text;
}

// Label column, then the help text; continuation lines line up with it.
void write_entry(std::ostream& out, const std::string& label, const std::string& help) {
    constexpr std::size_t column = 24;
    out << "  " << label;
    if (help.empty()) {
        out << '\n';
        return;
    }
    // A label of 19 characters gets 24 - 19 - 2 = 3 spaces; one of 22 or more stands alone and its
    // help starts on the next line. The test also keeps the unsigned subtraction from wrapping.
    if (label.size() + 2 < column) {
        out << std::string(column - label.size() - 2, ' ');
    } else {
        out << '\n' << std::string(column, ' ');
    }
    for (char c : help) {
        out << c;
        if (c == '\n') {
            out << std::string(column, ' ');
        }
    }
    out << '\n';
}

// What a missing argument is for (the words a command takes, say), after
// its refusal: the first line of its help text.
std::string first_help_line(const Argument& argument) {
    const std::string line = argument.help().substr(0, argument.help().find('\n'));
    return line.empty() ? "" : " " + line;
}

// Does not return, so callers may use an index or value after their check without another test.
// Standard output is flushed first so that earlier output comes out before the message.
[[noreturn]] void refuse(const parser_data& data, const std::string& message) {
    std::cout.flush();
    std::cerr << data.program_name << ": " << message << "\nUsage: " << usage(data) << std::endl;
    std::exit(error_exit_code);
}

void write_help(const parser_data& data) {
    std::ostringstream out;
    out << "Usage: " << usage(data) << "\n";
    if (!data.about.empty()) {
        out << "\n" << data.about << "\n";
    }
    if (!data.arguments.empty()) {
        out << "\nArguments:\n";
        for (const Argument& argument : data.arguments) {
            write_entry(out, argument_label(argument), argument.help());
        }
    }
    if (!data.options.empty()) {
        out << "\nOptions:\n";
        for (const Option& option : data.options) {
            write_entry(out, option_label(option), option.help());
        }
    }
    std::cout << out.str() << std::flush;
}

// A lone "-" is an argument. "--" passes this test, which is why parse() looks for it first, and
// so does "-5", which is an argument only after "--".
bool is_option_word(std::string_view word) {
    return word.size() > 1 && word[0] == '-';
}

// The whole word as a number (strtoull/strtoll rules), or nothing.
template <typename T>
std::optional<T> read_number(const std::string& word, int base) {
    const char* begin = word.c_str();
    // strtoull and strtoll skip white space themselves, but it is skipped here first so that the
    // test below sees a sign behind it and a word of blanks counts as no number.
    while (*begin == ' ' || (*begin >= '\t' && *begin <= '\r')) {
        ++begin;
    }
    if (*begin == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    // The library sets errno only on failure, so an old value has to be cleared for the test after
    // the call to mean that this call failed.
    errno = 0;
    T value{};
    if constexpr (std::is_unsigned_v<T>) {
        // strtoull would take "-1" as the largest value.
        if (*begin == '-') {
            return std::nullopt;
        }
        value = std::strtoull(begin, &end, base);
    } else {
        value = std::strtoll(begin, &end, base);
    }
    // Fails on a value out of range, on no digits at all and on text left over: in base 0, "0x1G"
    // stops at the G and "1 " at the space.
    if (errno != 0 || end == begin || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

}  // namespace

}  // namespace detail

// ---- Option and Argument ----

Option::Option(std::initializer_list<std::string_view> flags) {
    for (std::string_view flag : flags) {
        if (!detail::is_option_word(flag)) {
            throw std::invalid_argument("argos: an option name begins with '-': " +
                                        std::string(flag));
        }
        flags_.emplace_back(flag);
    }
    if (flags_.empty()) {
        throw std::invalid_argument("argos: an option needs a name");
    }
}

Option& Option::help(std::string_view text) {
    help_ = text;
    return *this;
}
Option& Option::argument(std::string_view name) {
    argument_ = name;
    return *this;
}
Option& Option::type(OptionType type) {
    type_ = type;
    return *this;
}
Option& Option::operation(OptionOperation operation) {
    operation_ = operation;
    return *this;
}

Argument::Argument(std::string_view name) : name_(name) {}

Argument& Argument::help(std::string_view text) {
    help_ = text;
    return *this;
}
Argument& Argument::optional(bool optional) {
    min_ = optional ? 0 : 1;
    max_ = 1;
    return *this;
}
Argument& Argument::count(std::size_t n) {
    return count(n, n);
}
Argument& Argument::count(std::size_t min, std::size_t max) {
    // An argument that could never take a word is rejected, so count(0) throws, while count(0, 3)
    // is a valid optional list.
    if (max == 0 || min > max) {
        throw std::invalid_argument("argos: bad count for argument " + name_);
    }
    min_ = min;
    max_ = max;
    return *this;
}

// ---- Values ----

ArgumentValue::ArgumentValue(std::optional<std::string> value, std::string name,
                             std::shared_ptr<const detail::parser_data> parser)
    : value_(std::move(value)), name_(std::move(name)), parser_(std::move(parser)) {}

std::string ArgumentValue::as_string(std::string_view default_value) const {
    return value_ ? *value_ : std::string(default_value);
}

// The default is returned without a check. A word that does not convert ends the process here,
// after parse() has succeeded, and the message uses the name the value was asked for by.
std::uint64_t ArgumentValue::as_uint64(std::uint64_t default_value, int base) const {
    if (!value_) {
        return default_value;
    }
    auto number = detail::read_number<unsigned long long>(*value_, base);
    if (!number) {
        detail::refuse(*parser_, "Invalid value for " + name_ + ": '" + *value_ + "'.");
    }
    return *number;
}

std::int64_t ArgumentValue::as_int64(std::int64_t default_value, int base) const {
    if (!value_) {
        return default_value;
    }
    auto number = detail::read_number<long long>(*value_, base);
    if (!number) {
        detail::refuse(*parser_, "Invalid value for " + name_ + ": '" + *value_ + "'.");
    }
    return *number;
}

int ArgumentValue::as_int(int default_value, int base) const {
    if (!value_) {
        return default_value;
    }
    // Read in the wider type first, so that 2147483648 is seen as too large for int and refused
    // instead of being changed by the cast.
    auto number = detail::read_number<long long>(*value_, base);
    if (!number || *number < std::numeric_limits<int>::min() ||
        *number > std::numeric_limits<int>::max()) {
        detail::refuse(*parser_, "Invalid value for " + name_ + ": '" + *value_ + "'.");
    }
    return static_cast<int>(*number);
}

ArgumentValues::ArgumentValues(std::vector<std::string> values, std::string name,
                               std::shared_ptr<const detail::parser_data> parser)
    : values_(std::move(values)), name_(std::move(name)), parser_(std::move(parser)) {}

std::vector<ArgumentValue> ArgumentValues::values() const {
    std::vector<ArgumentValue> list;
    for (const auto& value : values_) {
        list.emplace_back(value, name_, parser_);
    }
    return list;
}

ArgumentValues ArgumentValues::split(char separator) const {
    std::vector<std::string> parts;
    for (const auto& value : values_) {
        std::size_t start = 0;
        while (true) {
            const std::size_t end = value.find(separator, start);
            // For the last part end is npos, and substr() cuts the huge count down to what is
            // left. "a,,b" gives "a", "" and "b", and an empty value gives one empty part. After a
            // trailing separator start equals the size, which substr() still accepts.
            parts.push_back(value.substr(start, end - start));
            if (end == std::string::npos) {
                break;
            }
            start = end + 1;
        }
    }
    return ArgumentValues(std::move(parts), name_, parser_);
}

// ---- Parse results ----

ParsedArguments::ParsedArguments() : parser_(std::make_shared<detail::parser_data>()) {}

// A default-made result has no declarations and no entries, so find_entry() gives -1 and the
// entries are not touched.
bool ParsedArguments::has(std::string_view name) const {
    const int entry = parser_->find_entry(name);
    return entry >= 0 && entries_[entry].count > 0;
}

ArgumentValue ParsedArguments::value(std::string_view name) const {
    const int entry = parser_->find_entry(name);
    std::optional<std::string> value;
    if (entry >= 0 && !entries_[entry].values.empty()) {
        value = entries_[entry].values.back();
    }
    return ArgumentValue(std::move(value), std::string(name), parser_);
}

ArgumentValues ParsedArguments::values(std::string_view name) const {
    const int entry = parser_->find_entry(name);
    std::vector<std::string> values;
    if (entry >= 0) {
        values = entries_[entry].values;
    }
    return ArgumentValues(std::move(values), std::string(name), parser_);
}

std::vector<std::string> ParsedArguments::unprocessed_arguments() const {
    std::vector<std::string> words;
    for (const auto& [index, word] : unprocessed_) {
        words.push_back(word);
    }
    return words;
}

std::optional<std::string> ParsedArguments::stop_option() const {
    return stop_option_;
}

void ParsedArguments::filter_parsed_arguments(int& argc, char**& argv) const {
    if (argc <= 0 || argv == nullptr) {
        return;
    }
    int kept = 1;
    for (const auto& [index, word] : unprocessed_) {
        // Word i of the parse was argv[i + 1]; indices only grow, so the
        // vector can be compacted in place.
        const std::size_t position = index + 1;
        // Words past the argc handed in are skipped. For "p -j show x" with only x unprocessed,
        // index 2 is position 3, and argv[3] moves to argv[1].
        if (position < static_cast<std::size_t>(argc)) {
            argv[kept++] = argv[position];
        }
    }
    argc = kept;
}

// ---- The parser ----

ArgumentParser::ArgumentParser(std::string_view program_name, bool extract_filename)
    : data_(std::make_shared<detail::parser_data>()) {
    std::string name(program_name);
    if (extract_filename) {
        const std::size_t slash = name.find_last_of('/');
        if (slash != std::string::npos) {
            name = name.substr(slash + 1);
        }
    }
    data_->program_name = name;
}

// The setters get the block through here. It is shared when finished() handed out data_ itself to
// a result, and when the parser was copied, since that copies only the pointer.
detail::parser_data& ArgumentParser::edit() {
    // Parse results share the declarations; a later change must not reach them.
    if (data_.use_count() > 1) {
        data_ = std::make_shared<detail::parser_data>(*data_);
    }
    return *data_;
}

ArgumentParser& ArgumentParser::about(std::string_view text) {
    edit().about = text;
    return *this;
}

ArgumentParser& ArgumentParser::add(Option option) {
    // The check comes before edit(), so a refused declaration leaves the parser as it was. It also
    // means that find_option() has at most one option to find.
    for (const auto& flag : option.flags()) {
        if (data_->find_option(flag) >= 0) {
            throw std::invalid_argument("argos: option declared twice: " + flag);
        }
    }
    edit().options.push_back(std::move(option));
    return *this;
}

ArgumentParser& ArgumentParser::add(Argument argument) {
    if (data_->find_argument(argument.name()) >= 0) {
        throw std::invalid_argument("argos: argument declared twice: " + argument.name());
    }
    edit().arguments.push_back(std::move(argument));
    return *this;
}

ArgumentParser& ArgumentParser::ignore_undefined_arguments(bool ignore) {
    edit().ignore_undefined_arguments = ignore;
    return *this;
}

ArgumentParser& ArgumentParser::ignore_undefined_options(bool ignore) {
    edit().ignore_undefined_options = ignore;
    return *this;
}

ArgumentParser& ArgumentParser::add_help_option(bool add) {
    edit().add_help_option = add;
    return *this;
}

const std::string& ArgumentParser::program_name() const {
    return data_->program_name;
}

// Gives the declarations to parse with. An added help option goes last into a fresh copy, so data_
// stays as declared and a later add() of "-h" is still accepted. Otherwise the parser's own block
// is returned and shared.
std::shared_ptr<const detail::parser_data> ArgumentParser::finished() const {
    if (!data_->add_help_option || data_->find_option("-h") >= 0 ||
        data_->find_option("--help") >= 0) {
        return data_;
    }
    auto data = std::make_shared<detail::parser_data>(*data_);
    data->options.push_back(
        Option{"-h", "--help"}.help("Show this help text.").type(OptionType::HELP));
    return data;
}

void ArgumentParser::write_help_text() const {
    detail::write_help(*finished());
}

ParsedArguments ArgumentParser::parse(int argc, char** argv) const {
    std::vector<std::string_view> words;
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes an empty word instead of being skipped, so that word i still stands
        // for argv[i + 1] when the result filters the vector.
        words.emplace_back(argv[i] != nullptr ? argv[i] : "");
    }
    return parse(words);
}

ParsedArguments ArgumentParser::parse(const std::vector<std::string>& words) const {
    return parse(std::vector<std::string_view>(words.begin(), words.end()));
}

// The first pass settles the options and sets the other words aside; only then is it known how
// many there are to deal out. Words travel with their index so that their order can be restored.
ParsedArguments ArgumentParser::parse(const std::vector<std::string_view>& words) const {
    const auto data = finished();
    ParsedArguments result;
    result.parser_ = data;
    result.entries_.resize(data->options.size() + data->arguments.size());

    std::vector<std::pair<std::size_t, std::string>> positionals;
    bool stopped = false;
    bool options_ended = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string word(words[i]);
        if (stopped) {
            result.unprocessed_.emplace_back(i, word);
            continue;
        }
        if (!options_ended && word == "--") {
            options_ended = true;
            // A parser that hands words on to the next one keeps the mark, so
            // that the next one does not read the words after it as options.
            if (data->ignore_undefined_options || data->ignore_undefined_arguments) {
                result.unprocessed_.emplace_back(i, word);
            }
            continue;
        }
        if (options_ended || !detail::is_option_word(word)) {
            positionals.emplace_back(i, word);
            continue;
        }
        std::string flag = word;
        std::optional<std::string> value;
        int index = data->find_option(flag);
        // The whole word is looked up before it is cut at the first '='. "--color=never" gives the
        // flag "--color" and the value "never"; "--color=" gives an empty value that still counts
        // as given. A single dash has no such form, so "-c=never" is an undefined option.
        if (index < 0 && word.starts_with("--")) {
            if (const std::size_t equals = word.find('='); equals != std::string::npos) {
                if (int candidate = data->find_option(word.substr(0, equals)); candidate >= 0) {
                    index = candidate;
                    flag = word.substr(0, equals);
                    value = word.substr(equals + 1);
                }
            }
        }
        if (index < 0) {
            if (!data->ignore_undefined_options) {
                detail::refuse(*data, "Unknown option: " + word);
            }
            result.unprocessed_.emplace_back(i, word);
            continue;
        }
        const Option& option = data->options[index];
        if (!option.argument().empty()) {
            if (!value) {
                if (i + 1 == words.size()) {
                    detail::refuse(*data, "The option " + flag + " needs a value <" +
                                              option.argument() + ">.");
                }
                // The next word is taken whatever it looks like, "--" and "-1" included, and ++i
                // keeps the loop from reading it again.
                value = std::string(words[++i]);
            }
        } else if (value) {
            detail::refuse(*data, "The option " + flag + " takes no value: " + word);
        }
        auto& entry = result.entries_[index];
        if (option.operation() == OptionOperation::ASSIGN) {
            entry.values.clear();
        }
        entry.values.push_back(value.value_or("1"));
        ++entry.count;
        if (option.type() == OptionType::HELP) {
            detail::write_help(*data);
            std::exit(qorl::standard_output::checked(help_exit_code));
        }
        if (option.type() == OptionType::STOP) {
            // Only marks the stop: the loop goes on to hand over the later words, and the
            // positional words before it are still dealt out below.
            result.stop_option_ = flag;
            stopped = true;
        }
    }

    // Each argument takes as many words as it may while leaving the later
    // ones their minimum.
    std::size_t remaining_min = 0;
    for (const Argument& argument : data->arguments) {
        remaining_min += argument.min_count();
    }
    std::size_t next = 0;
    for (std::size_t a = 0; a < data->arguments.size(); ++a) {
        const Argument& argument = data->arguments[a];
        remaining_min -= argument.min_count();
        const std::size_t available = positionals.size() - next;
        // What is left once the later arguments have their minimum. For files (1 to 3 words)
        // before target (1 word) and the words a, b, c, available is 3, remaining_min 1 and spare
        // 2, so files takes a and b. The comparison keeps the unsigned difference from wrapping.
        const std::size_t spare = available > remaining_min ? available - remaining_min : 0;
        std::size_t take = std::min(argument.max_count(), spare);
        if (take < argument.min_count()) {
            // With too few words this argument still gets its minimum first, so the refusal names
            // the one that really lacks a word: given only "read", operation takes it and address
            // is missing. After a stop option the argument keeps what there is.
            take = std::min(available, argument.min_count());
            if (take < argument.min_count() && !stopped) {
                detail::refuse(*data, "Missing argument <" + argument.name() + ">." +
                                          detail::first_help_line(argument));
            }
        }
        auto& entry = result.entries_[data->options.size() + a];
        for (std::size_t k = 0; k < take; ++k) {
            entry.values.push_back(positionals[next++].second);
        }
        entry.count = take;
    }
    if (next < positionals.size()) {
        if (!data->ignore_undefined_arguments) {
            detail::refuse(*data,
                           "Too many arguments, starting with '" + positionals[next].second + "'.");
        }
        result.unprocessed_.insert(result.unprocessed_.end(), positionals.begin() + next,
                                   positionals.end());
        // Pairs sort by their unique index, so surplus arguments fall back between the undefined
        // options. filter_parsed_arguments() relies on this order; without surplus words the list
        // is already ascending.
        std::sort(result.unprocessed_.begin(), result.unprocessed_.end());
    }
    return result;
}

}  // namespace argos
