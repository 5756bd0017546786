-- What every page shares: loading the module, running the page with its
-- faults shown as an error page, POST-only changes with their token, and
-- the book list helpers.
local cgi = require "pbweb.cgi"
local current = require "pbweb.current"
local gate = require "pbweb.gate"
local html = require "pbweb.html"
local token = require "pbweb.token"

local M = {}

-- An error page with what to do and a way back.
function M.fail(status, title, text, hint, back)
  local body = html.message("error", text, hint)
  if back then body = body .. '<p>' .. html.link(back[1], back[2]) .. '</p>' end
  cgi.send(status, html.page(title, body))
end

-- The ways back that error pages offer.
M.TO_BOOKS = { "index.lua", "Back to the books" }
function M.to_book(book)
  return { cgi.link("book.lua", { { "book", book } }), "Back to the book" }
end

-- The error pages of a book or an entry that is not (or no longer) there.
function M.fail_no_book(title, id, back)
  M.fail(404, title, "There is no book " .. id .. ".", "It may have been deleted: open a book from the book list.",
         back or M.TO_BOOKS)
end

function M.fail_no_entry(title, book)
  M.fail(404, title, "The entry does not exist (any more).", "It may have been deleted: reload the book.", M.to_book(book))
end

-- Runs page(request, pb) once the request has passed the gate (address,
-- origin, login).  A fault of the page's own code becomes a 500 page; the
-- details go to stderr only, which the server logs.  With without_module
-- the page gets no pb (the login pages do not use the phonebook).
function M.run(page, without_module)
  gate.enforce()
  local ok, err = pcall(function()
    local request = cgi.request()
    if without_module then return page(request) end
    local pb = require "libphonebooklua"
    if type(pb) ~= "table" then
      return M.fail(503, "Phonebook unavailable", "The phonebook module could not attach the shared book selection.",
                    "Start the server with scripts/serve.sh, which creates it with `pbstore init`.")
    end
    return page(request, pb)
  end)
  if not ok then
    io.stderr:write("phonebook page ", tostring(os.getenv("SCRIPT_NAME")), ": ", tostring(err), "\n")
    M.fail(500, "Page fault", "The page failed.",
           "See the log of the pages' errors (page-errors.log in the server's folder).", M.TO_BOOKS)
  end
end

-- True for a POST whose token belongs to the named form; otherwise sends
-- the error page and returns false.
function M.accept_post(request, form_name)
  if request.method ~= "POST" then
    cgi.send(405, html.page("Not allowed", html.message("error", "This page only takes a form sent with POST.",
             "Use the buttons of the phonebook pages.")), { "Allow: POST" })
    return false
  end
  if request.refused then
    M.fail(400, "Form refused", request.refused, "Send the form from the phonebook pages.", { "index.lua", "Back to the books" })
    return false
  end
  if not token.available() then
    M.fail(503, "Forms unavailable", "The server's form secret is missing.",
           "Start the server with scripts/serve.sh, which makes it on its first start.")
    return false
  end
  local valid, why = token.check(form_name, cgi.first(request.form, "token"),
                                 function(field) return cgi.first(request.form, field) end)
  if not valid then
    local text = why == "expired" and "The form has expired, so nothing was changed." or
                 "The form's token is missing or wrong, so nothing was changed."
    M.fail(403, "Form refused", text, "Reload the page and send the form again from there.", M.TO_BOOKS)
    return false
  end
  if current.session and current.session.read_only and form_name ~= "logout" then
    M.fail(403, "Not allowed", "This account may only read the phonebook, so nothing was changed.",
           "Log in with an account that may change it.", M.TO_BOOKS)
    return false
  end
  return true
end

-- The error page of a form whose book or entry changed after the page was
-- shown: what changed, nothing written, and a way to reload.
function M.fail_changed(title, change, reload)
  M.fail(409, title, "Nothing was changed: " .. change .. ".",
         "Reload to see it as it is now, then make your change again if you still want it.", reload)
end

-- The message that a change asked for with ?note=KEY after its redirect:
-- notes maps the keys to texts, formatted with the values given.
function M.note(request, notes, ...)
  local text = notes[cgi.first(request.query, "note") or ""]
  if not text then return "" end
  return html.message("ok", text:format(...))
end

-- The record of one book id in a book list, or nil.
function M.find_book(books, id)
  for _, book in ipairs(books) do
    if book.id == id then return book end
  end
  return nil
end

M.INTERNAL_BOOK = 255

-- A book's display name; book 255 is not in the book list.
function M.book_name(books, id)
  if id == M.INTERNAL_BOOK then return "Internal numbers" end
  local book = M.find_book(books, id)
  if not book then return nil end
  return book.name ~= "" and book.name or ("Book " .. id)
end

return M
