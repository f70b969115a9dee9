/*
 * Turns the argument parser's exceptions into short messages, largely by taking apart the English
 * text that CLI11 puts in what(). A pattern that does not match falls through to the next, and at
 * the end the parser's own text is returned, so a change in its wording costs clarity but not the
 * error. A separate scan of the raw arguments, which main.cpp runs before parsing, catches options
 * placed ahead of the subcommand. Both ways share the lookup that suggests a similar option name.
 */
#include "parse_errors.h"

#include <imagekit/suggest.h>

#include <sstream>
#include <utility>
#include <vector>

namespace pcdb::tool {
namespace {

// "--output", "-o", ... of every option of `command`.
std::vector<std::string> OptionNames(const CLI::App &command) {
  std::vector<std::string> names;
  for (const CLI::Option *option : command.get_options()) {
    for (const std::string &name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string &name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

std::string UnknownOption(const std::string &option, const CLI::App &command) {
  // Only the part before '=' is looked up and shown: --outptu=x is reported as --outptu.
  std::string name = option.substr(0, option.find('='));
  return "unknown option " + name + imagekit::DidYouMean(name, OptionNames(command));
}

// The arguments an ExtrasError lists, in the order they were given (its message lists them
// last first).
std::vector<std::string> Extras(const std::string &message) {
  // The caller has already checked that the message holds ": "; the list of words starts two
  // characters after it.
  std::vector<std::string> words;
  std::istringstream list(message.substr(message.find(": ") + 2));
  for (std::string word; list >> word;) words.insert(words.begin(), word);
  return words;
}

bool StartsWith(const std::string &text, const std::string &prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string ParseErrorMessage(const CLI::ParseError &error, const CLI::App &app, const CLI::App &command) {
  const std::string message = error.what();
  // A mistyped option explains what follows from it ("--output is required" after "--outptu").
  for (const std::string &extra : app.remaining(true)) {
    // A lone "-" and words such as -5 are passed over here, as they can be values and not mistyped
    // options.
    if (extra.size() > 1 && extra[0] == '-' && !(extra[1] >= '0' && extra[1] <= '9'))
      return UnknownOption(extra, command);
  }
  if (dynamic_cast<const CLI::ExtrasError *>(&error) != nullptr && message.find(": ") != std::string::npos) {
    const std::vector<std::string> extras = Extras(message);
    for (const std::string &extra : extras) {
      if (extra.size() > 1 && extra[0] == '-') return UnknownOption(extra, command);
    }
    return "too many arguments: " + imagekit::Quoted(extras.front()) + " has no place";
  }
  if (dynamic_cast<const CLI::ArgumentMismatch *>(&error) != nullptr) {
    // "NAME: At Most 1 required but received 2", "NAME: 1 required TEXT missing".
    const std::string name = message.substr(0, message.find(": "));
    // The searched text is 22 characters long, so what follows it is the number: "--fv: At Most 1
    // required but received 2" becomes "--fv is given 2 times: give it once".
    if (size_t received = message.find("required but received "); received != std::string::npos)
      return name + " is given " + message.substr(received + 22) + " times: give it once";
    if (message.find(" required ") != std::string::npos && message.find(" missing") != std::string::npos)
      return name + " needs a value";
  }
  if (dynamic_cast<const CLI::ConversionError *>(&error) != nullptr && StartsWith(message, "Could not convert: ")) {
    // "Could not convert: --json = maybe": a flag's value.
    std::string rest = message.substr(19);
    size_t equals = rest.find(" = ");
    if (equals != std::string::npos)
      return rest.substr(0, equals) + "=" + rest.substr(equals + 3) + ": a flag's value is true or false";
  }
  if (dynamic_cast<const CLI::ValidationError *>(&error) != nullptr) {
    // "--color: bogus not in {never,always,auto}".
    const size_t colon = message.find(": "), in = message.find(" not in {");
    // All the marks must be there and in order, since the substr lengths below are differences of
    // these positions.
    if (colon != std::string::npos && in != std::string::npos && in > colon && message.back() == '}') {
      std::string choices;
      // The opening " not in {" takes 9 characters and the closing brace one more, hence the 10;
      // "never,always,auto" comes out as "never, always, auto".
      for (char c : message.substr(in + 9, message.size() - in - 10))
        choices += c == ',' ? std::string(", ") : std::string(1, c);
      return message.substr(0, colon) + " " + message.substr(colon + 2, in - colon - 2) + ": not one of " + choices;
    }
  }
  if (message == "A subcommand is required") return "a subcommand is required";
  return message;
}

std::string OptionBeforeSubcommand(int argc, char **argv, const CLI::App &app, const std::string &word) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // The first word that is not an option ends the scan: whatever follows it is left to the
    // parser.
    if (argument.empty() || argument[0] != '-') return "";
    if (argument == "--color") {
      // The separate value of --color must be skipped, or "auto" would be taken for the first word
      // and end the scan.
      ++i;
      continue;
    }
    if (argument == "--") return "";
    if (StartsWith(argument, "--color=") || argument == "--version" || argument == "--help" || argument == "-h")
      continue;
    // An option of a subcommand (the one named, when it has it), given before its name.
    std::vector<const CLI::App *> commands = app.get_subcommands([](const CLI::App *) { return true; });
    // The filter above yields all subcommands, not just parsed ones. Several may share an option,
    // so the named one is moved to the front and the hint mentions it first.
    for (size_t k = 0; k < commands.size(); ++k) {
      if (commands[k]->get_name() == word) std::swap(commands[0], commands[k]);
    }
    for (const CLI::App *command : commands) {
      for (const std::string &name : OptionNames(*command)) {
        if (name == argument.substr(0, argument.find('=')))
          return argument + " is an option of a subcommand: give it after the subcommand's name (pcdb " +
                 command->get_name() + " ... " + argument + ")";
      }
    }
    // No subcommand has this option either, so the suggestion is drawn from pcdb's own options.
    return UnknownOption(argument, app);
  }
  return "";
}

}  // namespace pcdb::tool
