-- Copying and moving entries between books by unique id.
local options = require "pbclient.options"

local function transfer(kind)
  return function(ctx, opts, args)
    local uids, problem = options.integer_list(args)
    if not uids then return ctx:problem(problem) end
    local source = ctx:book({book = opts.from})
    local target = source and ctx:book({book = opts.to})
    if not target then return ctx.failed end
    local call = kind == "copy" and ctx.pb.copy_entries_by_uid or ctx.pb.move_entries_by_uid
    local code = call(uids, target, source)
    if code ~= 0 then
      ctx.out:problem("the entries before the failing one were " .. kind ..
                      (kind == "copy" and "ied" or "d") .. " already")
      return ctx:result(kind, code)
    end
    ctx.out:done({[kind == "copy" and "copied" or "moved"] = uids, from = source, to = target},
                 string.format("%s %d %s from book %d to book %d (new entries there, with new " ..
                               "unique ids)", kind == "copy" and "copied" or "moved", #uids,
                               #uids == 1 and "entry" or "entries", source, target))
    return ctx.ok
  end
end

local function command(kind, summary)
  return {
    name = kind, run = transfer(kind), arguments = {min = 1, names = "UID..."},
    options = {{name = "to", value = "BOOK", integer = true, help = "the target book (required)"},
               {name = "from", value = "BOOK", integer = true,
                help = "the source book (default: the selected book)"}},
    prepare = function(opts) if opts.to == nil then return "--to BOOK is required" end end,
    summary = summary,
    usage = "pbl " .. kind .. " UID... --to BOOK [--from BOOK]",
    help = "Unique ids may be given as separate words or as a comma list (3,4,5).  All of them\n" ..
           "go under one store lock; the walk stops at the first failure.",
  }
end

return {
  command("copy", "Copy entries into another book."),
  command("move", "Move entries into another book."),
}
