-- The check the interpreter scripts share: raises at the caller's line when
-- a value is not the one wanted.  Loaded with dofile from the script's folder.
return function(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what, tostring(got), tostring(want)), 2)
  end
end
