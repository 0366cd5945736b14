/*
 * Turns the table of commands into a CLI11 parser, runs it and reports the result by table row.
 * parse_arguments first makes a subcommand for each row and binds its options to that row's Slots,
 * then parses, then copies out the values of the deepest command given. Within a row, flags and
 * options keep the order of the table, which is how the results find their way back to their
 * names. A parse error ends the call early with the help or usage text.
 */
#include "platform/arguments.hpp"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <deque>
#include <sstream>

namespace tarno::platform {

bool ParsedCommand::flag(std::string_view name) const
{
    // The name has to be spelled as in the table, dashes included: "--json" for a FlagSpec named
    // "--json".
    return std::find(flags.begin(), flags.end(), name) != flags.end();
}

namespace {

// Where the parser puts one row's values while it runs.
struct Slots {
    CLI::App* app = nullptr;
    // CLI11 keeps references to these elements and writes to them during the parse. A deque leaves
    // them in place as it grows, where a vector could move them, and std::vector<bool> has no real
    // bool to refer to.
    std::deque<bool> flags;
    std::deque<std::vector<std::string>> many;
    std::deque<std::string> single;
    std::vector<CLI::Option*> options; // one for each argument
};

bool is_group(const std::vector<CommandSpec>& commands, const CommandSpec& row)
{
    return std::any_of(commands.begin(), commands.end(), [&](const CommandSpec& other) {
        // With {"profile", "save"} in the table, {"profile"} is a group. The strict size test
        // keeps a row from matching itself and ensures that std::equal does not read past the
        // other row's words.
        return other.words.size() > row.words.size() &&
               std::equal(row.words.begin(), row.words.end(), other.words.begin());
    });
}

} // namespace

ParseOutcome parse_arguments(std::string_view program, std::string_view description,
                             const std::vector<CommandSpec>& commands,
                             const std::vector<std::string>& args)
{
    CLI::App app{std::string(description), std::string(program)};
    app.require_subcommand(1);
    std::deque<Slots> slots(commands.size());
    for (std::size_t row = 0; row < commands.size(); ++row) {
        const CommandSpec& spec = commands[row];
        CLI::App* parent = &app;
        // All words but the last lead to the parent. get_subcommand throws for a name not added
        // yet, so the row {"profile"} has to stand before {"profile", "save"}. Each row needs at
        // least one word.
        for (std::size_t i = 0; i + 1 < spec.words.size(); ++i) {
            parent = parent->get_subcommand(spec.words[i]);
        }
        CLI::App* command = parent->add_subcommand(spec.words.back(), spec.help);
        if (is_group(commands, spec)) {
            command->require_subcommand(1);
        }
        Slots& slot = slots[row];
        slot.app = command;
        for (const FlagSpec& flag : spec.flags) {
            command->add_flag(flag.name, slot.flags.emplace_back(false), flag.help);
        }
        for (const ArgumentSpec& argument : spec.arguments) {
            CLI::Option* option =
                argument.many
                    ? command->add_option(argument.name, slot.many.emplace_back(), argument.help)
                    : command->add_option(argument.name, slot.single.emplace_back(), argument.help);
            if (argument.required) {
                option->required();
            }
            slot.options.push_back(option);
        }
    }

    ParseOutcome outcome;
    std::ostringstream out;
    std::ostringstream err;
    try {
        // The parser takes the arguments last one first.
        std::vector<std::string> reversed(args.rbegin(), args.rend());
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        // exit does not end the process: it writes the message to one of the two streams and
        // returns the exit code, 0 when help was asked for.
        const int code = app.exit(e, out, err);
        const bool help = code == 0 && (dynamic_cast<const CLI::CallForHelp*>(&e) != nullptr ||
                                        dynamic_cast<const CLI::CallForAllHelp*>(&e) != nullptr);
        outcome.kind = help ? ParseOutcome::Kind::Help : ParseOutcome::Kind::Usage;
        outcome.text = help ? out.str() : err.str() + out.str();
        return outcome;
    }

    // The deepest command that was given is the one to run.
    std::size_t chosen = commands.size();
    // For "profile save" the rows of both "profile" and "profile save" count as parsed, and two
    // words beat one. The parser requires a subcommand, so after a successful parse some row is
    // found and chosen is a valid index.
    for (std::size_t row = 0; row < commands.size(); ++row) {
        if (slots[row].app->parsed() &&
            (chosen == commands.size() ||
             commands[row].words.size() > commands[chosen].words.size())) {
            chosen = row;
        }
    }
    outcome.kind = ParseOutcome::Kind::Run;
    outcome.parsed.command = chosen;
    const CommandSpec& spec = commands[chosen];
    const Slots& slot = slots[chosen];
    for (std::size_t i = 0; i < spec.flags.size(); ++i) {
        // The names come out in table order, not in the order typed.
        if (slot.flags[i]) {
            outcome.parsed.flags.push_back(spec.flags[i].name);
        }
    }
    // Values lie in two deques by kind, so each has its own counter: for single, many, single the
    // loop reads single[0], many[0], single[1].
    std::size_t next_many = 0;
    std::size_t next_single = 0;
    for (std::size_t i = 0; i < spec.arguments.size(); ++i) {
        if (spec.arguments[i].many) {
            outcome.parsed.values.push_back(slot.many[next_many++]);
            continue;
        }
        const std::string& value = slot.single[next_single++];
        // The count tells an argument left out from one given as an empty text: the first yields
        // an empty list, the second a list with one empty string.
        outcome.parsed.values.push_back(slot.options[i]->count() > 0
                                            ? std::vector<std::string>{value}
                                            : std::vector<std::string>{});
    }
    return outcome;
}

} // namespace tarno::platform
