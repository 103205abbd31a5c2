-- What a scan's model calls used, as the backend records it with the run ({"model", "input_tokens",
-- "output_tokens", "cache_creation_input_tokens", "cache_read_input_tokens", "calls"}), so that a run
-- pulled on another machine is priced there too. Runs pushed before this column existed read NULL:
-- their cost is unknown, as it is for runs made before usage was recorded.
ALTER TABLE public.scan_runs ADD COLUMN usage jsonb;
