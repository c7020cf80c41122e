-- Версия 15: продукция, введённая пользователем

alter table products add column user_rec integer not null default 0;;
