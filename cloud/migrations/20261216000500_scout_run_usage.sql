-- What a scout run's scoring calls wrote to the prompt cache, and how many calls were answered, so
-- that a run's model cost can be priced in full; input_tokens, cached_tokens (cache reads) and
-- output_tokens already hold the rest. Older runs read 0: their cost shows as a lower bound.
ALTER TABLE public.scout_runs
    ADD COLUMN cache_write_tokens bigint NOT NULL DEFAULT 0,
    ADD COLUMN model_calls integer NOT NULL DEFAULT 0;
